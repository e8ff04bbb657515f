// Reading and writing file descriptors for the streaming calls.
// SPDX-License-Identifier: MIT
#include "orlex/fd_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orlex::tool {

// Retries interrupted descriptor calls and carries a partial write on to its end, while the input
// remembers whether it opened its descriptor, so that standard input is never closed here.
FdInput::~FdInput() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool FdInput::open(const std::string& path) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    owned_ = true;
  }
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    regular_ = true;
    // What is left from where the file stands (standard input may be read partly already).
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    size_ = at >= 0 && at <= st.st_size ? static_cast<uint64_t>(st.st_size - at) : 0;
  }
  if (owned_ && S_ISDIR(st.st_mode)) return false;
  // Sequential reads: ask for read-ahead.
  if (owned_) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

long long FdInput::read(void* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

long long FdInput::seek(long long offset, int whence) {
  return regular_ ? static_cast<long long>(::lseek(fd_, static_cast<off_t>(offset), whence)) : -1;
}

bool write_all(int fd, const void* buffer, size_t size) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, size);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes 0 bytes counts as a failure, since retrying it could loop forever.
    if (put <= 0) return false;
    p += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace orlex::tool
