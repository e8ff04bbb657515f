// Byte streams over the host's read and write callbacks.
// SPDX-License-Identifier: MIT
#pragma once

#include "common/io/byte_stream.h"
#include "include/orlex/orlex.h"

namespace orlex::api {

// Reads through a host read callback. Fills each request in full but at the end of the input;
// throws FileFailure(ORLEX_READ_FAILED) when the callback returns -1 or more than asked.
class HostReader final : public Reader {
 public:
  HostReader(orlex_read_fn fn, void* context) : fn_(fn), context_(context) {}
  size_t read_some(uint8_t* dst, size_t size) override;

 private:
  orlex_read_fn fn_;
  void* context_;
  bool ended_ = false;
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
  // Gives the buffer (at least one byte allocated) and its size to the caller.
  void release(uint8_t** out, size_t* out_size);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace orlex::api
