// The orlex command line, output names and the progress text: a table of inputs and what they
// give.
// SPDX-License-Identifier: MIT
#include "orlex/tool_options.h"

#include <gtest/gtest.h>

#include "orlex/input_list.h"
#include "orlex/tool_console.h"

namespace orlex::tool {
namespace {

using Action = ParsedCommandLine::Action;

// Checks three text functions by example: the command line parser, the naming of outputs and the
// progress line. Most cases sit in tables of input and expected result, and each failure message
// shows the input that caused it, so a new case is usually one more row. The second argument of
// the parser is the highest level, 5 where levels matter and 0 elsewhere.
TEST(ToolOptions, OptionsAnywhereClustersAndValues) {
  const ParsedCommandLine p = parse_tool_command_line(
      {"encode", "a.wav", "-rfq", "-j3", "--level=2", "--fast", "-d", "out", "--", "-b.wav"}, 5);
  // An assertion that ends the test: after a usage error the options are all defaults, and the
  // checks below would only add noise.
  ASSERT_EQ(p.action, Action::run) << p.error;
  const ToolOptions& o = p.options;
  EXPECT_EQ(o.command, Command::encode);
  // "out" is missing here because -d consumed it, and "-b.wav" is a file because it follows "--".
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.wav", "-b.wav"}));
  EXPECT_TRUE(o.recursive && o.force && o.quiet && o.fast);
  EXPECT_EQ(o.threads, 3u);
  EXPECT_EQ(o.level, 2);
  EXPECT_EQ(o.folder, "out");
  // --best yields whatever highest level the caller passed in, here 5.
  EXPECT_EQ(parse_tool_command_line({"encode", "--best", "a.wav"}, 5).options.level, 5);
  EXPECT_EQ(parse_tool_command_line({"encode", "-j", "8", "a.wav"}, 0).options.threads, 8u);
  EXPECT_EQ(parse_tool_command_line({"encode", "a.wav"}, 0).options.threads, 0u)
      << "default: every hardware thread";
  EXPECT_EQ(parse_tool_command_line({"decode", "-oout.wav", "a.orlex"}, 0).options.output,
            "out.wav");
  const ToolOptions longer =
      parse_tool_command_line({"decode", "--output=x.wav", "--threads", "4", "a.orlex"}, 0).options;
  EXPECT_EQ(longer.output, "x.wav");
  EXPECT_EQ(longer.threads, 4u);
  EXPECT_EQ(parse_tool_command_line({"decode", "--folder", "f", "a.orlex"}, 0).options.folder, "f");
  // --delete-input verifies first.
  EXPECT_TRUE(parse_tool_command_line({"decode", "--delete-input", "a.orlex"}, 0).options.verify);
}

// Pairs of rows hold the limits: 1024 threads run and 1025 fail, and level 6 fails against a
// highest level of 5. "--level -1" fails because the number parser accepts digits only, "--level="
// because its value is empty.
TEST(ToolOptions, HelpVersionAndErrors) {
  const struct {
    std::vector<std::string> args;
    Action action;
  } cases[] = {
      {{"--help"}, Action::help},
      {{"help"}, Action::help},
      {{"test", "-h"}, Action::help},
      {{"encode", "a.wav", "--help"}, Action::help},
      {{"--version"}, Action::version},
      {{"info", "--version"}, Action::version},
      {{}, Action::usage_error},
      {{"-q", "test", "a.orlex"}, Action::usage_error},  // the command comes first
      {{"info", "-j2", "a.orlex"}, Action::usage_error},
      {{"info", "-o", "x", "a.orlex"}, Action::usage_error},
      {{"test", "--json", "a.orlex"}, Action::usage_error},
      {{"encode", "--level", "6", "a.wav"}, Action::usage_error},
      {{"encode", "--level", "-1", "a.wav"}, Action::usage_error},
      {{"encode", "--level=", "a.wav"}, Action::usage_error},
      {{"decode", "--plain-header", "a.orlex"}, Action::usage_error},
      // What a plain header drops would go with the input.
      {{"encode", "--plain-header", "--delete-input", "a.wav"}, Action::usage_error},
      {{"encode", "--plain-header", "--verify", "a.wav"}, Action::run},
      {{"encode", "--fast=1", "a.wav"}, Action::usage_error},
      {{"encode", "-j", "1025", "a.wav"}, Action::usage_error},
      {{"encode", "-j", "3x", "a.wav"}, Action::usage_error},
      {{"encode", "-r", "-o", "x.orlex", "tree"}, Action::usage_error},
      {{"encode", "-d", "out", "-"}, Action::usage_error},
      {{"decode", "--delete-input", "-"}, Action::usage_error},
      {{"decode", "--verify", "-o", "-", "a.orlex"}, Action::usage_error},
      {{"encode", "-j", "1024", "-o", "-", "-"}, Action::run},
      {{"test", "-r", "-j1", "-", "tree"}, Action::run},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const ParsedCommandLine p = parse_tool_command_line(c.args, 5);
    EXPECT_EQ(p.action, c.action) << line << p.error;
    // An error text must be there for a usage error and for no other action.
    EXPECT_EQ(p.error.empty(), c.action != Action::usage_error) << line;
  }
}

// The extension is matched without regard to case and only at the end of the last path part, so
// "x.wav/take" gets one appended. A name that is nothing but ".wav" keeps it, and a foreign
// extension stays: decoding "a.wav" gives "a.wav.wav", not the input's own name.
TEST(OutputName, SwapsTheInputExtensionOrAppends) {
  const struct {
    std::string input;
    Command command;
    std::string output;
  } cases[] = {
      {"a.wav", Command::encode, "a.orlex"},
      {"dir/Song.WAV", Command::encode, "dir/Song.orlex"},
      {"a.wave", Command::encode, "a.wave.orlex"},
      {"x.wav/take", Command::encode, "x.wav/take.orlex"},
      {"dir/.wav", Command::encode, "dir/.wav.orlex"},
      {"a.orlex", Command::decode, "a.wav"},
      {"a.ORLEX", Command::decode, "a.wav"},
      {"a.wav", Command::decode, "a.wav.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(output_name(c.input, c.command), c.output) << c.input;
}

// MB means 1,000,000 bytes. In the first case 50 MB in 2 s make 25 MB/s, and the remaining 150 MB
// need 6 s; in the second, 4000 MB at 1 MB/s are 4000 s, shown as 1:06:40. A finished file shows
// no time left, and an unknown total (0) gives the amount done instead of a percentage.
TEST(ProgressText, PercentSpeedAndTimeLeft) {
  EXPECT_EQ(progress_text("x.wav", 50000000, 200000000, 2.0), "x.wav  25%  25.0 MB/s  0:06 left");
  EXPECT_EQ(progress_text("x.wav", 1000000, 4001000000ull, 1.0),
            "x.wav  0%  1.0 MB/s  1:06:40 left");
  EXPECT_EQ(progress_text("x.wav", 200, 200, 2.0), "x.wav  100%  0.0 MB/s");
  EXPECT_EQ(progress_text("-", 3500000, 0, 0.01), "-  3.5 MB") << "no speed before 50 ms";
  EXPECT_EQ(progress_text("-", 3500000, 0, 1.0), "-  3.5 MB  3.5 MB/s");
}

}  // namespace
}  // namespace orlex::tool
