// Folder listing and name rules of batch mode and of the folders the orlex program is given.
// SPDX-License-Identifier: MIT
#include "common/cli/batch_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/io/status.h"

namespace orlex {
namespace fs = std::filesystem;

namespace {

// Collects the entries of a folder by name ending and kind, and turns them into input and output
// paths. list_batch takes the folder from the text before the star and calls list_folder, which
// opens the iterator its rule asks for, lets walk gather the matches and sorts them. walk tests
// the name first, so kind_of runs only for names that pass.
bool takes_name(const std::string& name, const std::string& extension, const ListingRule& rule) {
  if (rule.needs_stem && name.size() == extension.size()) return false;
  return ends_in(name, extension, rule.any_case);
}

// The kind of a listed entry, or false when it is not one to take (a folder, a FIFO, a
// socket, a device).
bool kind_of(const std::string& path, FoundFile::Kind& kind) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts as a file. When the result is false,
  // kind has been set all the same and means nothing.
  if (stat(path.c_str(), &st) == 0) {
    kind = FoundFile::Kind::file;
    return S_ISREG(st.st_mode);
  }
  kind = is_dangling_link(path) ? FoundFile::Kind::dangling : FoundFile::Kind::not_looked;
  return true;
}

template <typename Iterator>
std::error_code walk(Iterator it, const std::string& folder, const std::string& extension,
                     const ListingRule& rule, std::vector<FoundFile>& found) {
  std::error_code ec;
  const Iterator end;
  for (; it != end; it.increment(ec)) {
    // increment reports through ec instead of throwing; a failed step may also leave the iterator
    // at its end, and then the return after the loop carries the error.
    if (ec) return ec;
    if (!takes_name(it->path().filename().string(), extension, rule)) continue;
    FoundFile file;
    if (!kind_of(it->path().string(), file.kind)) continue;
    // Purely textual: "in/sub/c.wav" listed from "in" becomes "sub/c.wav".
    file.path = it->path().lexically_relative(folder).string();
    found.push_back(std::move(file));
  }
  return ec;
}

}  // namespace

bool ends_in(const std::string& name, const std::string& extension, bool any_case) {
  // Keeps the iterator arithmetic below from starting before the beginning of name.
  if (name.size() < extension.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(
      extension.begin(), extension.end(), name.end() - static_cast<long>(extension.size()),
      [any_case, &lower](char a, char b) { return any_case ? lower(a) == lower(b) : a == b; });
}

bool is_dangling_link(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  // errno is read only once stat has failed. Other failures, such as a loop of links or a denied
  // folder, do not count as dangling.
  return stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Entries are appended: found is not cleared first, and whatever it held is sorted in with the new
// ones, even after an error.
std::error_code list_folder(const std::string& folder, const std::string& extension,
                            const ListingRule& rule, std::vector<FoundFile>& found) {
  std::error_code ec;
  if (rule.recursive) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (!ec) ec = walk(std::move(it), folder, extension, rule, found);
  } else {
    fs::directory_iterator it(folder, fs::directory_options::none, ec);
    if (!ec) ec = walk(std::move(it), folder, extension, rule, found);
  }
  // std::string compares bytes as unsigned
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
  return ec;
}

std::vector<FilePair> list_batch(const std::string& input_arg, const std::string& output_arg,
                                 const std::string& in_ext, const std::string& out_ext) {
  const std::string in_prefix = input_arg.substr(0, input_arg.find('*'));
  const std::string out_prefix = output_arg.substr(0, output_arg.find('*'));
  const std::string folder = in_prefix.empty() ? "." : in_prefix;

  std::vector<FoundFile> found;
  if (const std::error_code ec = list_folder(folder, in_ext, ListingRule{}, found))
    throw FileFailure(ORLEX_FOLDER_NOT_LISTED, ec.value());
  std::vector<FilePair> pairs;
  pairs.reserve(found.size());
  for (const FoundFile& file : found) {
    const std::string stem = file.path.substr(0, file.path.size() - in_ext.size());
    pairs.push_back({in_prefix + file.path, out_prefix + stem + out_ext,
                     file.kind == FoundFile::Kind::dangling});
  }
  return pairs;
}

}  // namespace orlex
