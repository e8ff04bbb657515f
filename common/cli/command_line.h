// Command-line settings of both programs and the parsing of their options.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orlex {

enum class Program { encoder, decoder };

// Fixed once the options are read; read-only for everything after.
struct Settings {
  std::string input_path;
  std::string output_path;
  bool overwrite = false;  // "-y"
  bool fast = false;       // "-fast", encoder only
  uint16_t threads = 1;    // "-mt=", always 1..1024
};

struct CommandLine {
  enum class Action {
    run,              // settings are complete: convert
    usage,            // the usage text was asked for ("-h..."): print it, status 0
    usage_error,      // fewer than two paths: print the usage text, status 2
    parameter_error,  // an option that is none: "Parameter error!", status 2
  };
  Action action = Action::run;
  Settings settings;
};

// args are the arguments after the program name. The first two are always the
// paths; options are tested left to right, the first matching rule wins.
CommandLine parse_command_line(Program program, const std::vector<std::string>& args);

// The text after "-mt=": optional leading white space, optional sign, digits; the
// rest is ignored. Returns false when there are no digits or the number does not
// fit a signed 32-bit integer; otherwise the value clamped to 1..1024.
bool parse_thread_count(const std::string& text, uint16_t& threads);

// The usage text, one string per line.
std::vector<std::string> usage_lines(Program program);

}  // namespace orlex
