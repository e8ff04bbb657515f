// Folder listing for batch runs and the orlex program's folders, each rule a parameter.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace orlex {

struct FilePair {
  std::string input;
  std::string output;
  bool dangling = false;  // the input is a link to nothing: passed over with a line
};

// Whether `path` is a symbolic link to nothing (what it names does not exist).
bool is_dangling_link(const std::string& path);

// Whether `name` ends in `extension`, exactly or, any_case, without regard to the case of A-Z.
bool ends_in(const std::string& name, const std::string& extension, bool any_case);

// Which names of a folder listing takes: the two ways in differ in these only.
struct ListingRule {
  bool any_case = false;    // the extension matched without regard to case (".WAV" too)
  bool recursive = false;   // the folders below too (links to folders not followed)
  bool needs_stem = false;  // a name that is the extension alone (".wav") is passed over
};

struct FoundFile {
  enum class Kind {
    file,        // a regular file or a link to one
    dangling,    // a link to nothing
    not_looked,  // its kind could not be looked up: converting it reports why
  };
  std::string path;  // below the folder listed
  Kind kind = Kind::file;
};

// The entries below `folder` whose names end in `extension` under `rule`, in byte order of
// their paths; folders, FIFOs, sockets and devices are passed over. Returns the error of
// the listing (then `found` is incomplete), or none.
std::error_code list_folder(const std::string& folder, const std::string& extension,
                            const ListingRule& rule, std::vector<FoundFile>& found);

// The pairs of a batch run. input_arg holds a '*': the folder to list is the text
// before it (or "." when that is empty); output_arg's text before its first '*'
// (or all of it) is the output prefix. Regular files (links followed; folders,
// FIFOs, sockets and devices are passed over) whose names end exactly in in_ext
// (".wav" alone too), in byte order of their names, each paired with the output
// prefix + the name with in_ext replaced by out_ext. Prefixes are joined as text, with no
// separator. A link to nothing of such a name is listed too, marked dangling, for the caller to
// pass over and say so. Throws FileFailure when the folder cannot be listed.
std::vector<FilePair> list_batch(const std::string& input_arg, const std::string& output_arg,
                                 const std::string& in_ext, const std::string& out_ext);

}  // namespace orlex
