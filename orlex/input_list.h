// The files of a run: the inputs named on the command line or found in folders, and their outputs.
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orlex/tool_options.h"

namespace orlex::tool {

inline constexpr char kStandardStream[] = "-";

struct Job {
  std::string input;   // a path, or "-" for standard input
  std::string output;  // a path, or "-" for standard output; empty for test and info
};

// Tells of an argument that gives no job: its path and why.
using ListFailure = std::function<void(const std::string& path, const std::string& reason)>;

// The extension the inputs of `command` have: ".wav" to encode, ".orlex" otherwise.
std::string input_extension(Command command);

// `name` with its input extension (matched without regard to case) replaced by the output's
// (".orlex" to encode, ".wav" to decode), or with the output's appended when it has none.
std::string output_name(const std::string& name, Command command);

// The jobs of a run, in the order of the arguments. A folder gives, with -r, the regular files
// below it whose names end in the input extension (any case), in byte order of their paths; a
// folder without -r, or one that cannot be listed, gives a failure and no job. The output of
// each job: -o, standard output for standard input, -d FOLDER joined with the file's path
// below its folder argument (its name alone for a file argument), or beside the input.
// A link to nothing found in a folder is passed over and told to `passed_over` (no failure).
std::vector<Job> list_jobs(const ToolOptions& options, const ListFailure& failed,
                           const ListFailure& passed_over = {});

}  // namespace orlex::tool
