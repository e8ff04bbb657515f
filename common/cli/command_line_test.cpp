// Command-line parsing: the option table, its order of tests, and the "-mt=" rules.
#include "common/cli/command_line.h"

#include <gtest/gtest.h>

namespace orlex {
namespace {

using Action = CommandLine::Action;

struct Case {
  Program program;
  std::vector<std::string> args;
  Action action;
  bool overwrite = false;
  bool fast = false;
  uint16_t threads = 1;
};

TEST(ParseCommandLine, FollowsTheOptionTable) {
  const Program E = Program::encoder, D = Program::decoder;
  const std::vector<Case> cases = {
      {E, {}, Action::usage_error},
      {E, {"in.wav"}, Action::usage_error},
      {E, {"-h"}, Action::usage},  // asked for, although the paths are missing
      {D, {"-help"}, Action::usage},
      {E, {"a", "b"}, Action::run},
      {E, {"a", "b", "-help"}, Action::usage},
      {E, {"a", "b", "-h2"}, Action::usage},
      {E, {"a", "b", "-hello"}, Action::usage},
      {E, {"a", "b", "-y"}, Action::run, true},
      {E, {"a", "b", "-yes"}, Action::parameter_error},
      {E, {"a", "b", "-fast"}, Action::run, false, true},
      {E, {"a", "b", "-faster"}, Action::run, false, true},
      {D, {"a", "b", "-fast"}, Action::parameter_error},
      {E, {"a", "b", "-H"}, Action::parameter_error},
      {E, {"a", "b", "-Y"}, Action::parameter_error},
      {E, {"a", "b", "-FAST"}, Action::parameter_error},
      {E, {"a", "b", ""}, Action::parameter_error},
      {E, {"a", "b", "-y", "-y", "-fast", "-mt=3", "-mt=4"}, Action::run, true, true, 4},
      // Left to right, first match wins: an error before "-h" is an error.
      {E, {"a", "b", "-x", "-h"}, Action::parameter_error},
      {E, {"a", "b", "-h", "-x"}, Action::usage},
      // Options before the paths are paths; out.orlex is then the bad option.
      {E, {"-y", "in.wav", "out.orlex"}, Action::parameter_error},
      {D, {"a", "b", "-mt=300"}, Action::run, false, false, 300},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += "[" + a + "] ";
    SCOPED_TRACE(line);
    const CommandLine cl = parse_command_line(c.program, c.args);
    EXPECT_EQ(cl.action, c.action);
    if (c.action != Action::run) continue;
    EXPECT_EQ(cl.settings.input_path, c.args[0]);
    EXPECT_EQ(cl.settings.output_path, c.args[1]);
    EXPECT_EQ(cl.settings.overwrite, c.overwrite);
    EXPECT_EQ(cl.settings.fast, c.fast);
    EXPECT_EQ(cl.settings.threads, c.threads);
  }
}

TEST(ParseThreadCount, ClampsAndRefusesWhatIsNoNumber) {
  const struct {
    const char* text;
    bool ok;
    uint16_t threads;
  } cases[] = {
      {"0", true, 1},
      {"-5", true, 1},
      {"1", true, 1},
      {"8", true, 8},
      {"300", true, 300},
      {"1024", true, 1024},
      {"5000", true, 1024},
      {"70000", true, 1024},
      {"12abc", true, 12},
      {"8x", true, 8},
      {"  7", true, 7},
      {"+9", true, 9},
      {"2147483647", true, 1024},
      {"-2147483648", true, 1},
      {"", false, 0},
      {"abc", false, 0},
      {"-", false, 0},
      {" x1", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t threads = 0;
    EXPECT_EQ(parse_thread_count(c.text, threads), c.ok);
    if (c.ok) {
      EXPECT_EQ(threads, c.threads);
    }
  }
}

TEST(UsageLines, MatchThePublishedText) {
  const std::vector<std::string> enc = usage_lines(Program::encoder);
  ASSERT_EQ(enc.size(), 15u);
  EXPECT_EQ(enc[0], "ORLEX 0.2.6 Multithread Encoder (14 February 2024)");
  EXPECT_EQ(enc[2], "Only 16 bit, 2 channels .wav types are supported for input!");
  EXPECT_EQ(enc[5], "    encoder input_file output_file [-OPTIONS]");
  EXPECT_EQ(enc[6], "    encoder INPUT_FOLDER/* OUTPUT_FOLDER/* [-OPTIONS]");
  EXPECT_EQ(enc[11], "    -fast: \"Fast mode\"");
  EXPECT_EQ(enc[14], "The default modes are \"Normal\" and \"Single Thread\".");
  const std::vector<std::string> dec = usage_lines(Program::decoder);
  ASSERT_EQ(dec.size(), 14u);
  EXPECT_EQ(dec[0], "ORLEX 0.2.6 Multithread Decoder (14 February 2024)");
  EXPECT_EQ(dec[2], "Only .orlex types are supported for input!");
  EXPECT_EQ(dec[5], "    decoder input_file output_file [-OPTIONS]");
  EXPECT_EQ(dec[11], "    -mt=[thread count]: \"Multithread mode (1 - 1024)\"");
  EXPECT_EQ(dec[13], "The default mode is \"Single Thread\".");
}

}  // namespace
}  // namespace orlex
