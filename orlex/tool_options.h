// The orlex program's command line: the command, its options and its files.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orlex/sample_range.h"

namespace orlex::tool {

enum class Command { none, test, info, encode, decode };

// Fixed once the command line is read; read-only for everything after.
struct ToolOptions {
  Command command = Command::none;
  std::vector<std::string> files;  // in the order given; "-" is standard input
  std::string output;              // -o PATH ("-": standard output); empty: beside the input
  std::string folder;              // -d FOLDER; empty: none
  unsigned threads = 0;            // -j N, 1..1024; 0: every hardware thread
  int level = 0;                   // --level N or --best (encode)
  bool fast = false;               // --fast (encode)
  bool plain_header = false;       // --plain-header (encode): any PCM layout, a plain header
  bool force = false;              // -f: replace an existing output
  bool verify = false;             // --verify
  bool delete_input = false;       // --delete-input
  bool through_errors = false;     // -F, --decode-through-errors (decode)
  bool recursive = false;          // -r
  bool quiet = false;              // -q: no progress line
  bool json = false;               // --json (info)
  std::optional<TimePoint> skip;   // --skip=T (decode): the range's first sample
  std::optional<TimePoint> until;  // --until=T, +T, -T (decode): where the range ends
};

struct ParsedCommandLine {
  enum class Action {
    run,          // options are complete
    help,         // --help: print the usage text on standard output, status 0
    version,      // --version: print the version line, status 0
    usage_error,  // `error` says what is wrong; status 2
  };
  Action action = Action::run;
  ToolOptions options;
  std::string error;
};

// args are the arguments after the program name: COMMAND [OPTIONS] FILE..., options and files
// in any order, "--" ending the options. best_level is the highest level --level accepts (and
// --best selects).
ParsedCommandLine parse_tool_command_line(const std::vector<std::string>& args, int best_level);

// The usage text, ending in a newline.
std::string usage_text();

}  // namespace orlex::tool
