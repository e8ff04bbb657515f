// The refusals before an output is written: the input itself, a folder, a file of the input's
// kind, an existing file without -f.
#pragma once

#include <sys/stat.h>

#include <string>

#include "orlex/tool_options.h"

namespace orlex::tool {

// What is known of a file's kind from its first bytes.
enum class FileKind { none, wav, orlex };

// The kind of the regular file at `path` (links followed); none when it is not one, cannot be
// read, or starts with neither magic.
FileKind kind_of_file(const std::string& path);

// Why `output` may not be written by `command` from an input with stat `input` (NULL: standard
// input): empty when it may. Refused whatever `force` says: the input itself (the same file by
// device and inode, links followed), a folder, and a regular file of the input's kind (a WAV
// file when encoding, an .orlex file when decoding). Any other existing entry is refused unless
// `force`.
std::string refuse_output(const struct stat* input, const std::string& output, Command command,
                          bool force);

}  // namespace orlex::tool
