// Progress reports from the reading side of a run.
// SPDX-License-Identifier: MIT
#include "common/io/progress_reader.h"

#include <algorithm>

#include "common/io/status.h"

namespace orlex {

namespace {

constexpr uint64_t kMinUnknownStep = uint64_t{1} << 20;

}  // namespace

ProgressReader::ProgressReader(Reader& in, Progress progress)
    : in_(in), progress_(progress), total_(std::max<int64_t>(in.remaining(), 0)) {
  next_ = total_ ? (total_ + 255) / 256 : kMinUnknownStep;
}

size_t ProgressReader::read_some(uint8_t* dst, size_t size) {
  const size_t got = in_.read_some(dst, size);
  count(got);
  return got;
}

size_t ProgressReader::skip(size_t size) {
  const size_t got = in_.skip(size);
  count(got);
  if (got < size) count(0);  // the end of the input, as a read there would find it
  return got;
}

void ProgressReader::count(size_t got) {
  if (!progress_.fn) return;
  done_ += got;
  if (got == 0 || (total_ && done_ >= total_)) {
    if (!ended_) {
      ended_ = true;
      report();
    }
  } else if (done_ >= next_) {
    next_ = total_ ? done_ + (total_ + 255) / 256 : done_ + std::max(kMinUnknownStep, done_ / 32);
    report();
  }
}

void ProgressReader::report() {
  if (progress_.fn(progress_.context, done_, total_ ? std::max(total_, done_) : 0) != 0)
    throw FileFailure(ORLEX_CANCELLED);
}

}  // namespace orlex
