// Byte streams: the reader and writer interfaces, and streams over memory.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orlex {

// A source of bytes read front to back.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `size` bytes; returns fewer only at the end of the stream.
  // Throws FileFailure on a read error.
  virtual size_t read_some(uint8_t* dst, size_t size) = 0;
  // The bytes left from the current position when known (a regular file), else -1.
  virtual int64_t remaining() const { return -1; }

  // Reads at an offset, for workers that read their own blocks (a regular file).
  // Whether read_at() may be used.
  virtual bool can_read_at() const { return false; }
  // The bytes read (or passed over) since the stream began: where read_at() finds
  // the next byte read_some() would read.
  virtual uint64_t position() const { return 0; }
  // Reads up to `size` bytes at `position` (as position() counts), without moving the
  // stream; fewer only at the end of the file. Throws FileFailure on a read error.
  virtual size_t read_at(uint64_t position, uint8_t* dst, size_t size);
  // Whether read_at() is safe from any thread, also while the stream reads on (a file's
  // positioned reads); not where it moves the stream there and back (a host's seek).
  virtual bool reads_at_from_any_thread() const { return can_read_at(); }
  // Moves the position `size` bytes on, as reading them would (progress reports
  // included), without reading them where the stream can; returns the bytes passed
  // over, fewer only at the end of the stream.
  virtual size_t skip(size_t size);
};

// A sink of bytes written front to back. Throws FileFailure when a write fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(const uint8_t* src, size_t size) = 0;
  // Writes `size` zero bytes; a file may make them a hole instead of writing them.
  virtual void write_zeros(uint64_t size);
  // Whether write() may be called from a thread other than the one that made the
  // writer (one thread at a time). A host callback runs on the caller's thread only.
  virtual bool writes_from_any_thread() const { return true; }
  // Whether a write may wait for the output's turn (a batch's file before it to finish), and
  // not for the system alone. Asked before the writes.
  virtual bool writes_wait_for_turn() { return false; }
  // For a sink in memory: the next `size` bytes, which count as written at once and are filled
  // in place (from any thread, each byte once) before the sink is written again or handed on;
  // nullptr where the sink has no such room (then write() them).
  virtual uint8_t* extend_in_place(uint64_t) { return nullptr; }
};

// Reads exactly `size` bytes or as many as the stream still has; returns the count.
size_t read_fully(Reader& in, uint8_t* dst, size_t size);

// Copies what is left of `in` to `out`.
void copy_rest(Reader& in, Writer& out);

class MemoryReader final : public Reader {
 public:
  MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t read_some(uint8_t* dst, size_t size) override;
  int64_t remaining() const override { return static_cast<int64_t>(size_ - position_); }
  bool can_read_at() const override { return true; }
  uint64_t position() const override { return position_; }
  size_t read_at(uint64_t position, uint8_t* dst, size_t size) override;
  size_t skip(size_t size) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

class MemoryWriter final : public Writer {
 public:
  explicit MemoryWriter(size_t limit = SIZE_MAX) : limit_(limit) {}
  void write(const uint8_t* src, size_t size) override;
  std::vector<uint8_t> bytes;

 private:
  size_t limit_;
};

}  // namespace orlex
