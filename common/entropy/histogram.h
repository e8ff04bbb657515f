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

// Adds the counts of the n bytes of src to counts[0..255], and returns the summary of
// the sums: a plane counted in two parts (a first part looked at on its own, then the
// rest) has the counts and summary count_bytes gives for the whole.
HistogramSummary add_byte_counts(uint32_t* counts, const uint8_t* src, size_t n);

// The summary of counts[0..255].
HistogramSummary summarize_counts(const uint32_t* counts);

}  // namespace orlex
