// An input file read front to back, with checked reads.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <string>

#include "common/io/byte_stream.h"
#include "include/orlex/orlex.h"

namespace orlex {

class InputFile final : public Reader {
 public:
  // Opens `path` for reading; returns false when it cannot be opened or is a folder,
  // with errno telling why. A later read error throws FileFailure with `read_error`.
  bool open(const std::string& path, orlex_status read_error);
  // The status of the open file when it is a regular file, else nullptr.
  const struct stat* regular_status() const { return regular_ ? &status_ : nullptr; }
  ~InputFile() override;
  size_t read_some(uint8_t* dst, size_t size) override;
  int64_t remaining() const override;
  bool can_read_at() const override { return regular_; }
  uint64_t position() const override { return static_cast<uint64_t>(position_); }
  size_t read_at(uint64_t position, uint8_t* dst, size_t size) override;
  size_t skip(size_t size) override;  // a regular file moves its offset, nothing is read

 private:
  int fd_ = -1;
  orlex_status read_error_ = ORLEX_WAV_COULD_NOT_READ;
  bool regular_ = false;
  int64_t size_ = 0;
  struct stat status_ {};
  int64_t position_ = 0;
};

}  // namespace orlex
