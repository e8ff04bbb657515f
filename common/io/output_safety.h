// Checks that keep an output from destroying a file the user wants to keep, made before any output
// exists.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "include/orlex/orlex.h"

namespace orlex {

// Which way a run converts: the kind of file it reads is the kind it never replaces.
enum class Conversion { encode, decode };

// Whether the two paths name one file: the same device and inode once links are
// followed (the same path, another spelling of it, a symbolic or a hard link).
// False when either cannot be looked up.
bool same_file(const std::string& a, const std::string& b);

// Whether `path` names the file open as descriptor `fd` (links followed).
bool names_open_file(const std::string& path, int fd);

// Whether this process may follow `path` under the kernel's protected-symlinks rule:
// true when `path` is no symbolic link, when the link is owned by the effective
// user or by the owner of the folder it stands in, or when that folder is not both
// sticky and world-writable. Every component of `path` is judged, not only the last: a link
// planted higher up leads the output astray as well.
bool link_may_be_followed(const std::string& path);

// Whether an existing regular file at `path` (links followed) starts with the magic
// of the kind of file that `conversion` reads: a WAV kind ("RIFF", "RIFX", "RF64", "BW64")
// when encoding, "ORLEX" when decoding. False for anything else, and when nothing can be read
// there.
bool holds_input_kind(Conversion conversion, const std::string& path);

// The checks above for an output about to be created or replaced, in this order:
// ORLEX_OUTPUT_IS_INPUT, ORLEX_OUTPUT_LINK_NOT_FOLLOWED, then ORLEX_OUTPUT_IS_WAV
// (encoding) or ORLEX_OUTPUT_IS_ORLEX (decoding); ORLEX_OK when none applies.
orlex_status check_output(Conversion conversion, const std::string& input_path,
                          const std::string& output_path);

}  // namespace orlex
