// Files and the standard streams as the byte sources and sinks of the library's streaming calls.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orlex::tool {

// An input read front to back: a file, or standard input for "-".
class FdInput {
 public:
  FdInput() = default;
  ~FdInput();
  FdInput(const FdInput&) = delete;
  FdInput& operator=(const FdInput&) = delete;

  // Opens `path` ("-": standard input); false when it cannot be opened.
  bool open(const std::string& path);
  // Up to `size` bytes into `buffer`: the count, 0 at the end, -1 on an error (a host read
  // callback's contract).
  long long read(void* buffer, size_t size);
  // The bytes left of a regular file from where it stands, else 0 (unknown).
  uint64_t size() const { return size_; }
  // Whether the input is a regular file (standard input too, when redirected from one): it can
  // seek, as lseek does (a host seek callback's contract).
  bool seekable() const { return regular_; }
  long long seek(long long offset, int whence);

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool regular_ = false;
  uint64_t size_ = 0;
};

// Writes all `size` bytes to `fd`; false on an error.
bool write_all(int fd, const void* buffer, size_t size);

}  // namespace orlex::tool
