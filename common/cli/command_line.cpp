// Option parsing and usage text of both programs.
// SPDX-License-Identifier: MIT
#include "common/cli/command_line.h"

#include <cctype>

#include "common/pipeline/block_pipeline.h"

namespace orlex {

namespace {

// Turns the arguments after the program name into an action with settings, and supplies the usage
// text. parse_command_line stores the two paths, then reads the options from left to right and
// returns at the first that asks for help or is not accepted. Settings read before such a return
// stay in the result, so a caller must look at the action first.
bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

// Writes threads only on success; after a false return it keeps its earlier value.
bool parse_thread_count(const std::string& text, uint16_t& threads) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t first_digit = i;
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    // Tested after each digit, so a long row of digits cannot overflow value. Exactly 2^31 passes
    // here because it is valid with a minus sign.
    if (value > int64_t{1} << 31) return false;  // beyond -2^31 .. 2^31-1 whatever the sign
    ++i;
  }
  if (i == first_digit) return false;
  if (negative) value = -value;
  // Catches 2147483648 without a minus sign; "-2147483648" goes on and is clamped to 1.
  if (value > INT32_MAX) return false;
  threads = value < 1 ? 1 : value > kMaxThreads ? kMaxThreads : static_cast<uint16_t>(value);
  return true;
}

CommandLine parse_command_line(Program program, const std::vector<std::string>& args) {
  CommandLine result;
  if (args.size() < 2) {
    bool asked = false;
    // With fewer than two arguments, "-h" alone asks for the usage text, while no argument at all
    // is a usage error.
    for (const std::string& a : args) asked = asked || starts_with(a, "-h");
    result.action = asked ? CommandLine::Action::usage : CommandLine::Action::usage_error;
    return result;
  }
  Settings& s = result.settings;
  s.input_path = args[0];
  s.output_path = args[1];
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A prefix match, so "-help" works too. Order matters: "-x -h" after the paths ends as a
    // parameter error before the help option is reached.
    if (starts_with(a, "-h")) {
      result.action = CommandLine::Action::usage;
      return result;
    }
    if (a == "-y") {
      s.overwrite = true;
    } else if (program == Program::encoder && starts_with(a, "-fast")) {
      // "-faster" is accepted as well; for the decoder the same text falls through to the
      // parameter error.
      s.fast = true;
    } else if (starts_with(a, "-mt=")) {
      // When the option is repeated, the last valid count wins.
      if (!parse_thread_count(a.substr(4), s.threads)) {
        result.action = CommandLine::Action::parameter_error;
        return result;
      }
    } else {
      result.action = CommandLine::Action::parameter_error;
      return result;
    }
  }
  return result;
}

std::vector<std::string> usage_lines(Program program) {
  const bool enc = program == Program::encoder;
  const std::string name = enc ? "encoder" : "decoder";
  std::vector<std::string> lines = {
      enc ? "ORLEX 0.2.6 Multithread Encoder (14 February 2024)"
          : "ORLEX 0.2.6 Multithread Decoder (14 February 2024)",
      "Lossless 16-bit stereo audio, written by the ORLEX developers.",
      enc ? "Only 16 bit, 2 channels .wav types are supported for input!"
          : "Only .orlex types are supported for input!",
      "",
      "Please use in the following styles;",
      "    " + name + " input_file output_file [-OPTIONS]",
      "    " + name + " INPUT_FOLDER/* OUTPUT_FOLDER/* [-OPTIONS]",
      "",
      "[-OPTIONS]:",
      "    -h: \"Help\"",
      "    -y: \"Overwrite the file\"",
  };
  if (enc) lines.push_back("    -fast: \"Fast mode\"");
  // The range is fixed text, whereas parse_thread_count clamps to kMaxThreads; change both
  // together.
  lines.push_back("    -mt=[thread count]: \"Multithread mode (1 - 1024)\"");
  lines.push_back("");
  lines.push_back(enc ? "The default modes are \"Normal\" and \"Single Thread\"."
                      : "The default mode is \"Single Thread\".");
  return lines;
}

}  // namespace orlex
