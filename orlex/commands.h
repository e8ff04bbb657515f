// The orlex program's commands: each runs over the jobs of the command line and prints through
// the console.
// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "orlex/input_list.h"
#include "orlex/tool_console.h"
#include "orlex/tool_options.h"

namespace orlex::tool {

// Decodes every input in full and writes nothing: "PATH: ok", "PATH: damaged blocks 3, 7" or
// "PATH: error: REASON" on standard output, one line a file. Damaged and unreadable inputs count
// as failures.
void run_test(const ToolOptions& options, const std::vector<Job>& jobs, ToolConsole& console);

// Inspects every input without decoding it: a block of text a file, or one JSON array.
// Unreadable inputs count as failures.
void run_info(const ToolOptions& options, const std::vector<Job>& jobs, ToolConsole& console);

// Encodes or decodes every job; a failure is reported and the next job goes on.
void run_convert(const ToolOptions& options, const std::vector<Job>& jobs, ToolConsole& console);

}  // namespace orlex::tool
