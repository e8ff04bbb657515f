// Checked reads of an input file.
// SPDX-License-Identifier: MIT
#include "common/io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/io/status.h"

namespace orlex {

bool InputFile::open(const std::string& path, orlex_status read_error) {
  read_error_ = read_error;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat& st = status_;
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd_);
    fd_ = -1;
    errno = error;
    return false;
  }
  regular_ = S_ISREG(st.st_mode);
  size_ = st.st_size;
  return true;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t InputFile::read_some(uint8_t* dst, size_t size) {
  for (;;) {
    const ssize_t r = ::read(fd_, dst, size);
    if (r >= 0) {
      position_ += r;
      return static_cast<size_t>(r);
    }
    if (errno != EINTR) throw FileFailure(read_error_, errno);
  }
}

int64_t InputFile::remaining() const {
  return regular_ ? size_ - position_ : -1;
}

}  // namespace orlex
