// Folder listing and name rules of batch mode.
// SPDX-License-Identifier: MIT
#include "common/cli/batch_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/io/status.h"

namespace orlex {

bool is_dangling_link(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string extension_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

std::vector<FilePair> list_batch(const std::string& input_arg, const std::string& output_arg,
                                 const std::string& in_ext, const std::string& out_ext) {
  const std::string in_prefix = input_arg.substr(0, input_arg.find('*'));
  const std::string out_prefix = output_arg.substr(0, output_arg.find('*'));
  const std::string folder = in_prefix.empty() ? "." : in_prefix;

  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) throw FileFailure(ORLEX_FOLDER_NOT_LISTED, errno);
  std::vector<std::string> names, dangling;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || extension_of(name) != in_ext) continue;
    // Regular files and links to them; folders, FIFOs (which would wait for a
    // writer), sockets and devices are passed over. What cannot be looked up is
    // kept, so that converting it reports why.
    struct stat st {};
    const std::string path = in_prefix + name;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned

  std::vector<FilePair> pairs;
  pairs.reserve(names.size());
  for (const std::string& name : names) {
    const std::string stem = name.substr(0, name.rfind('.'));
    const std::string input = in_prefix + name;
    pairs.push_back({input, out_prefix + stem + out_ext, is_dangling_link(input)});
  }
  return pairs;
}

}  // namespace orlex
