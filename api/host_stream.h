// Byte streams over the host's read and write callbacks.
// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>

#include "common/io/byte_stream.h"
#include "include/orlex/orlex.h"

namespace orlex::api {

// Reads through a host read callback. Fills each request in full but at the end of the input;
// throws FileFailure(ORLEX_READ_FAILED) when the callback returns -1 or more than asked.
// With a seek callback that finds the input's end, it also reads at an offset (seeking there and
// back, so on the calling thread only) and passes bytes over by seeking.
class HostReader final : public Reader {
 public:
  HostReader(orlex_read_fn fn, void* context, orlex_seek_fn seek = nullptr);
  size_t read_some(uint8_t* dst, size_t size) override;
  int64_t remaining() const override {
    return seek_ || sized_ ? static_cast<int64_t>(size_ - std::min(size_, position_)) : -1;
  }
  // For an input that cannot seek: the size the host says it has (0 leaves it unknown).
  void set_size(uint64_t size) {
    if (seek_ || size == 0) return;
    size_ = size;
    sized_ = true;
  }
  bool can_read_at() const override { return seek_ != nullptr; }
  bool reads_at_from_any_thread() const override { return false; }  // it seeks there and back
  uint64_t position() const override { return position_; }
  size_t read_at(uint64_t position, uint8_t* dst, size_t size) override;
  size_t skip(size_t size) override;

 private:
  size_t read_on(uint8_t* dst, size_t size);  // from the host's position
  void seek_to(uint64_t offset);

  orlex_read_fn fn_;
  void* context_;
  orlex_seek_fn seek_;  // null when the input cannot seek (or its end is unknown)
  bool ended_ = false;
  bool sized_ = false;  // size_ is the host's word for it
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

// Writes through a host write callback; throws FileFailure(ORLEX_WRITE_FAILED) when it
// reports an error, and after that never calls it again.
class HostWriter final : public Writer {
 public:
  HostWriter(orlex_write_fn fn, void* context) : fn_(fn), context_(context) {}
  void write(const uint8_t* src, size_t size) override;
  bool writes_from_any_thread() const override { return false; }  // the host's thread only

 private:
  orlex_write_fn fn_;
  void* context_;
  bool failed_ = false;
};

// Writes into one malloc'd buffer, grown by realloc (which moves large buffers by remapping their
// pages, not by copying), handed out as it is: the image is held once, never twice.
class MallocWriter final : public Writer {
 public:
  MallocWriter() = default;
  ~MallocWriter() override;
  MallocWriter(const MallocWriter&) = delete;
  MallocWriter& operator=(const MallocWriter&) = delete;
  void write(const uint8_t* src, size_t size) override;
  // Grown to hold exactly the bytes asked for (a later write grows it again).
  uint8_t* extend_in_place(uint64_t size) override;
  // Gives the buffer (at least one byte allocated) and its size to the caller.
  void release(uint8_t** out, size_t* out_size);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace orlex::api
