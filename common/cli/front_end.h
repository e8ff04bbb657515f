// The front end both programs share: options, single-file and batch mode, overwrite rule, messages.
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/cli/command_line.h"
#include "include/orlex/orlex.h"

namespace orlex {

// What the front end gives the conversion of one file.
struct FileTurn {
  // Without before_output: whether a file standing at the output path is kept.
  bool keep_existing = false;
  // To be passed on as the library's before_output (empty when the file's turn has come
  // already, which is then decided by keep_existing): waits for the file's turn (the files
  // before it in a batch done), then says whether its output is made and whether a file
  // standing at the path is kept (the output is then new or nothing: ORLEX_OUTPUT_APPEARED).
  std::function<orlex_status(bool& keep_existing)> before_output;
  // Prints one line about the file (a damaged block), from any thread: at once in its turn,
  // held until then, so that the lines of a batch come file by file.
  std::function<void(const std::string& line)> print;
};

// Converts one file: ORLEX_OK, ORLEX_DAMAGED when it was converted but damage was
// reported on the way (a corrupt block), or the reason it could not be converted
// (the output path is then untouched).
using ConvertFile = std::function<orlex_status(const Settings& settings, const std::string& input,
                                               const std::string& output, const FileTurn& turn)>;

// Runs a whole program: parses args (the arguments after the program name),
// converts every file of the run, prints every message, and returns the exit status.
int run_front_end(Program program, const std::vector<std::string>& args,
                  const ConvertFile& convert);

}  // namespace orlex
