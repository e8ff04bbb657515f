// Checked reads of an input file.
// SPDX-License-Identifier: MIT
#include "common/io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/io/status.h"

namespace orlex {

// Reads an input through one descriptor and turns read failures into FileFailure with the status
// given to open(), which must succeed before anything is read. Sequential reads and skips move the
// descriptor's offset and position_ together; read_at uses pread and moves neither, so the two can
// be mixed.
bool InputFile::open(const std::string& path, orlex_status read_error) {
  read_error_ = read_error;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat& st = status_;
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Taken before close(), which may overwrite errno; for a folder fstat succeeded and set none,
    // so EISDIR is supplied.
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

size_t InputFile::read_at(uint64_t position, uint8_t* dst, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t r = ::pread(fd_, dst + got, size - got, static_cast<off_t>(position + got));
    // The end of the file gives a short count, not an exception.
    if (r == 0) break;
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (errno != EINTR) {
      throw FileFailure(read_error_, errno);
    }
  }
  return got;
}

size_t InputFile::skip(size_t size) {
  if (!regular_) return Reader::skip(size);
  // As far as the file reaches now: it may have grown or shrunk since it was opened.
  struct stat st {};
  if (fstat(fd_, &st) != 0) throw FileFailure(read_error_, errno);
  // With 100 bytes in the file, position_ 90 and size 50, n is 10; a file now shorter than
  // position_ gives 0, not a step back.
  const size_t n = static_cast<size_t>(
      std::clamp<int64_t>(st.st_size - position_, 0, static_cast<int64_t>(size)));
  if (lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) throw FileFailure(read_error_, errno);
  position_ += static_cast<int64_t>(n);
  return n;
}

int64_t InputFile::remaining() const {
  return regular_ ? size_ - position_ : -1;
}

}  // namespace orlex
