// The front end both programs share: options, single-file and batch mode, overwrite rule, messages.
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/cli/command_line.h"
#include "include/orlex/orlex.h"

namespace orlex {

// Converts one file: ORLEX_OK, ORLEX_DAMAGED when it was converted but damage was
// reported on the way (a corrupt block), or the reason it could not be converted
// (the output path is then untouched).
using ConvertFile = std::function<orlex_status(const Settings& settings, const std::string& input,
                                               const std::string& output)>;

// Runs a whole program: parses args (the arguments after the program name),
// converts every file of the run, prints every message, and returns the exit status.
int run_front_end(Program program, const std::vector<std::string>& args,
                  const ConvertFile& convert);

}  // namespace orlex
