// Byte histograms for the entropy coders.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlex {

// Summary of a histogram: the largest symbol present and the largest count.
struct HistogramSummary {
  unsigned max_symbol = 0;  // 0 when n == 0
  uint32_t max_count = 0;
  unsigned distinct = 0;  // number of symbols with a non-zero count
};

// Counts the n bytes of src into counts[0..255] (all 256 entries written).
HistogramSummary count_bytes(uint32_t* counts, const uint8_t* src, size_t n);

}  // namespace orlex
