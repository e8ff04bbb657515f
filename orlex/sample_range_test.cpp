// The times of --skip and --until: the forms accepted and refused, and the pairs they name.
// SPDX-License-Identifier: MIT
#include "orlex/sample_range.h"

#include <gtest/gtest.h>

#include "orlex/tool_options.h"

namespace orlex::tool {
namespace {

// Each form resolved at 44100 Hz in a file of 10 minutes, as --skip (or as --until after a
// skip of 1000 pairs for the signed forms).
TEST(SampleRange, FormsAndThePairsTheyName) {
  constexpr uint64_t kPairs = 600 * 44100;
  struct Case {
    const char* text;
    bool until;
    uint64_t pair;  // the first pair (skip) or the end (until)
  } cases[] = {
      {"0", false, 0},
      {"12345", false, 12345},
      {"1.5", false, 66150},
      {"0.00001", false, 0},  // 0.441 pairs: rounded to the nearest
      {"0.0000114", false, 1},
      {"1:02.25", false, 62 * 44100 + 11025},
      {"1:00:00", true, 0},  // past the end: refused below
      {"+2.0", true, 1000 + 88200},
      {"+2", true, 1002},
      {"+1000", true, 2000},
      {"-1:00", true, kPairs - 60 * 44100},
      {"-0", true, kPairs},
      {"9:59.999999999", false, kPairs},  // 599.999999999 s rounds to the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto point = parse_time_point(c.text, c.until);
    ASSERT_TRUE(point);
    std::optional<TimePoint> skip, until;
    if (c.until) {
      skip = TimePoint{};
      skip->samples = 1000;
      until = point;
    } else {
      skip = point;
    }
    const PairRange r = resolve_range(skip, until, 44100, kPairs);
    if (std::string(c.text) == "1:00:00") {
      EXPECT_EQ(r.error, "--until lies past the end of the audio (26460000 samples)");
      continue;
    }
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(c.until ? r.end : r.first, c.pair);
  }
  for (const char* bad : {"", "x", "1:2", "1:60", "1::00", "1.", ".5", "1.2.3", "1:00:00:00", "-5",
                          "+5", "1e3", "00000000000000001", "0.1234567891"}) {
    EXPECT_FALSE(parse_time_point(bad, false)) << bad;
  }
  EXPECT_FALSE(parse_time_point("+-1", true));
  EXPECT_EQ(
      resolve_range(TimePoint{.samples = 5000}, TimePoint{.samples = 4000}, 44100, kPairs).error,
      "--until comes before --skip");
  EXPECT_EQ(resolve_range(TimePoint{.samples = kPairs + 1}, std::nullopt, 44100, kPairs).error,
            "--skip lies past the end of the audio (26460000 samples)");
  const PairRange whole = resolve_range(std::nullopt, std::nullopt, 44100, kPairs);
  EXPECT_EQ(whole.first, 0u);
  EXPECT_EQ(whole.end, kPairs);
}

// The options: decode only, values checked, no --verify of a range.
TEST(SampleRange, OptionsOfTheDecodeCommand) {
  const ParsedCommandLine p =
      parse_tool_command_line({"decode", "--skip=1:00", "--until", "+30", "a.orlex"}, 2);
  ASSERT_EQ(p.action, ParsedCommandLine::Action::run) << p.error;
  ASSERT_TRUE(p.options.skip && p.options.until);
  EXPECT_EQ(p.options.skip->seconds, 60u);
  EXPECT_EQ(p.options.until->from, TimePoint::From::skip);
  struct Refused {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {
      {{"encode", "--skip=1", "a.wav"}, "option --skip is not one of 'encode'"},
      {{"decode", "--skip=-1", "a.orlex"}, "--skip takes a sample count or [[hh:]mm:]ss[.sss]"},
      {{"decode", "--until=1:5", "a.orlex"},
       "--until takes a sample count or [[hh:]mm:]ss[.sss], or either after + or -"},
      {{"decode", "--verify", "--until=5", "a.orlex"},
       "--verify checks whole files, not a range of --skip and --until"},
  };
  for (const Refused& r : refused) {
    const ParsedCommandLine q = parse_tool_command_line(r.args, 2);
    EXPECT_EQ(q.action, ParsedCommandLine::Action::usage_error);
    EXPECT_EQ(q.error, r.error);
  }
}

}  // namespace
}  // namespace orlex::tool
