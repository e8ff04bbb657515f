// Batch mode: which files of a folder are converted, in which order, to which names.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace orlex {

struct FilePair {
  std::string input;
  std::string output;
  bool dangling = false;  // the input is a link to nothing: passed over with a line
};

// The extension of a file name: from its last '.' on; none ("") when the only
// '.' is the first character or there is none.
std::string extension_of(const std::string& name);

// Whether `path` is a symbolic link to nothing (what it names does not exist).
bool is_dangling_link(const std::string& path);

// The pairs of a batch run. input_arg holds a '*': the folder to list is the text
// before it (or "." when that is empty); output_arg's text before its first '*'
// (or all of it) is the output prefix. Regular files (links followed; folders,
// FIFOs, sockets and devices are passed over) whose extension is
// exactly in_ext, in byte order of their names, each paired with the output
// prefix + stem + out_ext. Prefixes are joined as text, with no separator. A link to nothing
// of such a name is listed too, marked dangling, for the caller to pass over and say so.
// Throws FileFailure when the folder cannot be listed.
std::vector<FilePair> list_batch(const std::string& input_arg, const std::string& output_arg,
                                 const std::string& in_ext, const std::string& out_ext);

}  // namespace orlex
