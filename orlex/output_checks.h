// The refusals before an output is written: the input itself, a protected link, a file of the
// input's kind, a folder, an existing file without -f.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "orlex/tool_options.h"

namespace orlex::tool {

// Why `output` may not be written by `command` from `input` ("-": standard input): empty when
// it may. Refused whatever `force` says: the input itself (the same file by device and inode,
// links followed), a link the kernel's protected-symlinks rule would not follow, a regular
// file of the input's kind (a WAV file when encoding, an .orlex file when decoding) and a
// folder. Any other existing entry is refused unless `force`.
std::string refuse_output(const std::string& input, const std::string& output, Command command,
                          bool force);

}  // namespace orlex::tool
