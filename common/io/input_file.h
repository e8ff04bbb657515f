// An input file read front to back, with checked reads.
#pragma once

#include <string>

#include "common/io/byte_stream.h"
#include "include/orlex/orlex.h"

namespace orlex {

class InputFile final : public Reader {
 public:
  // Opens `path` for reading; returns false when it cannot be opened or is a folder.
  // A later read error throws FileFailure with `read_error`.
  bool open(const std::string& path, orlex_status read_error);
  ~InputFile() override;
  size_t read_some(uint8_t* dst, size_t size) override;
  int64_t remaining() const override;

 private:
  int fd_ = -1;
  orlex_status read_error_ = ORLEX_WAV_COULD_NOT_READ;
  bool regular_ = false;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace orlex
