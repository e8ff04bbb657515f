// Byte streams of both programs: checked file reads, outputs finished by a rename, memory streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orlex.h"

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
};

// A sink of bytes written front to back. Throws FileFailure when a write fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(const uint8_t* src, size_t size) = 0;
};

// Reads exactly `size` bytes or as many as the stream still has; returns the count.
size_t read_fully(Reader& in, uint8_t* dst, size_t size);

// Copies what is left of `in` to `out`.
void copy_rest(Reader& in, Writer& out);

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

class MemoryReader final : public Reader {
 public:
  MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t read_some(uint8_t* dst, size_t size) override;
  int64_t remaining() const override { return static_cast<int64_t>(size_ - position_); }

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

// Whether a file-system entry (of any kind, a dangling link included) is at `path`.
// Throws FileFailure when that cannot be determined.
bool path_exists(const std::string& path);

// For programs: makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary file
// of the output being written before they end the process, and turns a file-size
// limit (SIGXFSZ) and a pipe without a reader (SIGPIPE) into failed writes.
// Process-wide, so the library never does it.
void remove_temporary_output_on_signals();

// An output that appears under its name only when it is complete. A regular
// file (or a new one) is written to a temporary file in the same folder and
// renamed over the path by finish(); an unfinished output is removed, leaving
// what stood at the path untouched. Anything else at the path (a device, a
// FIFO) is written in place.
class OutputFile final : public Writer {
 public:
  // Throws FileFailure (kOutputNotCreated) when the output cannot be created.
  explicit OutputFile(const std::string& path);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const uint8_t* src, size_t size) override;
  // Flushes, closes and renames the output into place. Throws FileFailure.
  void finish();

 private:
  void discard();
  void flush();

  std::string final_path_;
  std::string temp_path_;  // empty when writing in place
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
};

}  // namespace orlex
