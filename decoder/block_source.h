// Where the seekable decoder reads a container: by offset, from a file or a host.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>

#include "common/io/byte_stream.h"

namespace orlex {

// A file as fstat saw it when it was opened: what it is (device, inode) and its state (size, the
// times of its last change of contents and of its inode, in nanoseconds), with the moment
// (CLOCK_REALTIME) read just before that fstat.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0, changed_ns = 0;  // st_mtim, st_ctim
  int64_t opened_ns = 0;
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the input. Throws
  // FileFailure: ORLEX_READ_FAILED (a read error), ORLEX_SEEK_FAILED (a seek that failed, or an
  // offset behind the position of an input that cannot seek).
  virtual size_t read_at(uint64_t offset, uint8_t* dst, size_t size) = 0;
  // Whether any offset may be read, in any order.
  virtual bool can_seek() const = 0;
  // Whether read_at may be called from several threads at once (a file read by offset).
  virtual bool reads_concurrently() const { return false; }
  // Bytes of the input, -1 when unknown (an input that cannot seek).
  virtual int64_t size() const = 0;
  // A file opened by path: its identity when opened. Null for anything else (a host's callbacks
  // tell nothing of when their bytes change).
  virtual const FileIdentity* identity() const { return nullptr; }
};

// The file at `path` (a regular file); nullptr when it cannot be opened or is none.
std::unique_ptr<RecordSource> open_file_source(const char* path);

// A source read front to back from offset 0, as a Reader (for the header).
class SourceReader final : public Reader {
 public:
  explicit SourceReader(RecordSource& source) : source_(source) {}
  size_t read_some(uint8_t* dst, size_t size) override {
    const size_t got = source_.read_at(position_, dst, size);
    position_ += got;
    return got;
  }
  uint64_t position() const override { return position_; }

 private:
  RecordSource& source_;
  uint64_t position_ = 0;
};

}  // namespace orlex
