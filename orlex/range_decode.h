// `orlex decode --skip --until`: a range of an .orlex file decoded into a plain WAV file, only
// the blocks it touches.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "include/orlex/orlex.h"
#include "orlex/sample_range.h"

namespace orlex::tool {

struct RangeJob {
  std::string input;  // a path, or "-" for standard input (read front to back)
  std::optional<TimePoint> skip, until;
  unsigned threads = 0;
  std::function<void(uint32_t block)> on_damage;
  std::function<void(uint64_t done, uint64_t all)> progress;  // pairs of the range
  // Takes the WAV file's bytes in order; false when they cannot be written.
  std::function<bool(const void* data, size_t size)> write;
};

// Writes a canonical WAV file (44-byte header, no other chunk) of the range's samples, every
// block it touches checked. ORLEX_OK, ORLEX_DAMAGED, or the failure: the input's, ORLEX_WRITE_
// FAILED, or ORLEX_SEEK_FAILED with `range_error` saying what is wrong with the range.
orlex_status decode_range(const RangeJob& job, std::string& range_error);

}  // namespace orlex::tool
