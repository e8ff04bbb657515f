// Checks of an output path against its input and what stands at it.
#include "orlex/output_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orlex::tool {

FileKind kind_of_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FileKind::none;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileKind::none;
  unsigned char head[12] = {};
  const ssize_t got = read(fd, head, sizeof head);
  close(fd);
  if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
    return FileKind::wav;
  if (got >= 5 && std::memcmp(head, "ORLEX", 5) == 0) return FileKind::orlex;
  return FileKind::none;
}

std::string refuse_output(const struct stat* input, const std::string& output, Command command,
                          bool force) {
  struct stat link {};
  if (lstat(output.c_str(), &link) != 0) {
    if (errno == ENOENT) return "";
    return "the output path " + output + " could not be checked: " + std::strerror(errno);
  }
  struct stat st {};
  const bool names_something = stat(output.c_str(), &st) == 0;  // false: a dangling link
  if (names_something && input && st.st_dev == input->st_dev && st.st_ino == input->st_ino)
    return "the output " + output + " is the input file";
  if (names_something && S_ISDIR(st.st_mode)) return "the output " + output + " is a folder";
  const FileKind kind = kind_of_file(output);
  if (command == Command::encode && kind == FileKind::wav)
    return "the output " + output + " is a WAV file, which encoding never replaces";
  if (command == Command::decode && kind == FileKind::orlex)
    return "the output " + output + " is an .orlex file, which decoding never replaces";
  if (!force) return "the output " + output + " exists (-f replaces it)";
  return "";
}

}  // namespace orlex::tool
