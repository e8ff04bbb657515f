// Same file, protected links and the kind of an existing output, judged from the file system.
// SPDX-License-Identifier: MIT
#include "common/io/output_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/format/format.h"
#include "common/io/output_file.h"

namespace orlex {

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool names_open_file(const std::string& path, int fd) {
  struct stat sp {
  }, sf{};
  if (stat(path.c_str(), &sp) != 0 || fstat(fd, &sf) != 0) return false;
  return sp.st_dev == sf.st_dev && sp.st_ino == sf.st_ino;
}

namespace {

// The rule for one link at `path` that stands in `folder`.
bool one_link_may_be_followed(const std::string& path, const std::string& folder) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
  struct stat holder {};
  if (stat(folder.c_str(), &holder) != 0) return false;
  const bool shared = (holder.st_mode & S_ISVTX) && (holder.st_mode & S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == holder.st_uid;
}

}  // namespace

bool link_may_be_followed(const std::string& path) {
  // Every part of the path, from the first: a link planted in a shared folder higher up would
  // lead the output anywhere as well as one at its end.
  std::string prefix = path.size() > 0 && path[0] == '/' ? "/" : "";
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    const std::string next = prefix.empty()  ? part
                             : prefix == "/" ? "/" + part
                                             : prefix + "/" + part;
    if (!one_link_may_be_followed(next, prefix.empty() ? "." : prefix)) return false;
    prefix = next;
  }
  return true;
}

bool holds_input_kind(Conversion conversion, const std::string& path) {
  // Only a regular file is opened: opening a FIFO would meet its writer.
  struct stat first {};
  if (stat(path.c_str(), &first) != 0 || !S_ISREG(first.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  uint8_t head[kMagicCheckedSize] = {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t got = regular ? pread(fd, head, sizeof head, 0) : 0;
  ::close(fd);
  if (conversion == Conversion::encode) {
    for (const char* magic : {"RIFF", "RIFX", "RF64", "BW64"})
      if (got >= 4 && std::memcmp(head, magic, 4) == 0) return true;
    return false;
  }
  return got == static_cast<ssize_t>(kMagicCheckedSize) &&
         std::memcmp(head, kMagic, kMagicCheckedSize) == 0;
}

orlex_status check_output(Conversion conversion, const std::string& input_path,
                          const std::string& output_path) {
  // Comes first because an input of the expected kind would also match holds_input_kind and get
  // the less exact status.
  if (same_file(input_path, output_path)) return ORLEX_OUTPUT_IS_INPUT;
  if (!link_may_be_followed(output_path)) return ORLEX_OUTPUT_LINK_NOT_FOLLOWED;
  if (holds_input_kind(conversion, output_path))
    return conversion == Conversion::encode ? ORLEX_OUTPUT_IS_WAV : ORLEX_OUTPUT_IS_ORLEX;
  return ORLEX_OK;
}

}  // namespace orlex
