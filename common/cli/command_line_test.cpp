// Command-line parsing: the option table, its order of tests, and the "-mt=" rules.
// SPDX-License-Identifier: MIT
#include "common/cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace orlex {
namespace {

using Action = CommandLine::Action;

// Checks the parser and the usage text against tables of input and expected result. Each Case is
// one command line with the action it must give and, for a run, the settings; the defaults here
// equal those of Settings, so a row names only what its options change. The thread-count rules
// have a table of their own that calls parse_thread_count directly, and the usage text is compared
// with pinned files. A trace names the row in each failure message.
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
    // The brackets make an empty argument visible: "a", "b", "" is traced as [a] [b] [].
    for (const std::string& a : c.args) line += "[" + a + "] ";
    SCOPED_TRACE(line);
    const CommandLine cl = parse_command_line(c.program, c.args);
    EXPECT_EQ(cl.action, c.action);
    // Settings count only for a run. The check also protects the indexing below, since rows that
    // end in usage or usage_error may have fewer than two arguments.
    if (c.action != Action::run) continue;
    EXPECT_EQ(cl.settings.input_path, c.args[0]);
    EXPECT_EQ(cl.settings.output_path, c.args[1]);
    EXPECT_EQ(cl.settings.overwrite, c.overwrite);
    EXPECT_EQ(cl.settings.fast, c.fast);
    EXPECT_EQ(cl.settings.threads, c.threads);
  }
}

// Covers both edges of the clamp and of the signed 32-bit range: 2147483647 is accepted and
// becomes 1024, one more is refused; -2147483648 becomes 1, one less is refused.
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
    // In rows that must be refused the 0 is only a filler; the count is compared for accepted
    // texts alone.
    if (c.ok) {
      EXPECT_EQ(threads, c.threads);
    }
  }
}

// The usage text is the one the programs' end-to-end tests pin in tests/data/cli.
TEST(UsageLines, MatchThePublishedText) {
  const struct {
    Program program;
    const char* pinned;
  } cases[] = {{Program::encoder, "encoder_usage.stdout.exact"},
               {Program::decoder, "decoder_usage.stdout.exact"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pinned);
    const std::vector<uint8_t> text = test::read_file(test::test_data("cli") / c.pinned);
    // Stops here on an empty file, so that the cause is reported and not a long difference between
    // the line lists.
    ASSERT_FALSE(text.empty());
    std::vector<std::string> pinned;
    std::istringstream lines(std::string(text.begin(), text.end()));
    // getline drops the line ends, and a newline at the very end adds no empty line, so the result
    // has the form of usage_lines: one string per line, with blank lines as empty strings.
    for (std::string line; std::getline(lines, line);) pinned.push_back(line);
    // Compares the number, order and wording of the lines, so any edit of the usage text needs the
    // same edit in the pinned file.
    EXPECT_EQ(usage_lines(c.program), pinned);
  }
}

}  // namespace
}  // namespace orlex
