// A reader that tells a progress callback how far the input is read, and stops the run on request.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/io/byte_stream.h"
#include "include/orlex/orlex.h"

namespace orlex {

// Where progress goes: a host callback and its context; no callback, no reports.
struct Progress {
  orlex_progress_fn fn = nullptr;
  void* context = nullptr;
};

// Passes reads through to `in` and reports (done, total) to `progress` on the reading thread:
// once each 1/256 of a known total (in.remaining() at construction), else each time the count
// grows by 1/32 (at least 1 MiB), and once more at the end of the input. At most a few hundred
// reports a file. Throws FileFailure(ORLEX_CANCELLED) when the callback returns non-zero.
class ProgressReader final : public Reader {
 public:
  ProgressReader(Reader& in, Progress progress);
  size_t read_some(uint8_t* dst, size_t size) override;
  int64_t remaining() const override { return in_.remaining(); }
  bool can_read_at() const override { return in_.can_read_at(); }
  bool reads_at_from_any_thread() const override { return in_.reads_at_from_any_thread(); }
  uint64_t position() const override { return in_.position(); }
  size_t read_at(uint64_t position, uint8_t* dst, size_t size) override {
    return in_.read_at(position, dst, size);
  }
  // Counts the bytes passed over as read ones: the reports and the cancel stay where they were.
  size_t skip(size_t size) override;

 private:
  void count(size_t got);
  void report();

  Reader& in_;
  Progress progress_;
  uint64_t total_;
  uint64_t done_ = 0;
  uint64_t next_ = 0;
  bool ended_ = false;
};

}  // namespace orlex
