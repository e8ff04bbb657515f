// Byte counting for the entropy coders, in four interleaved tables.
// SPDX-License-Identifier: MIT
#include "common/entropy/histogram.h"

#include <cstring>

namespace orlex {

HistogramSummary summarize_counts(const uint32_t* counts) {
  // Without branches: which symbols are present is as unpredictable as the data.
  unsigned max_symbol = 0, distinct = 0;
  uint32_t max_count = 0;
  for (unsigned s = 0; s < 256; ++s) {
    const uint32_t c = counts[s];
    max_symbol = c ? s : max_symbol;
    distinct += c ? 1u : 0u;
    max_count = c > max_count ? c : max_count;
  }
  HistogramSummary h;
  h.max_symbol = max_symbol;
  h.distinct = distinct;
  h.max_count = max_count;
  return h;
}

HistogramSummary add_byte_counts(uint32_t* counts, const uint8_t* src, size_t n) {
  // Four interleaved tables keep consecutive equal bytes from serialising on one
  // counter (more tables, 16-bit counters or 8-byte loads measured no faster).
  uint32_t part[4][256];
  std::memset(part, 0, sizeof part);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++part[0][src[i]];
    ++part[1][src[i + 1]];
    ++part[2][src[i + 2]];
    ++part[3][src[i + 3]];
  }
  for (; i < n; ++i) ++part[0][src[i]];
  for (unsigned s = 0; s < 256; ++s) counts[s] += part[0][s] + part[1][s] + part[2][s] + part[3][s];
  return summarize_counts(counts);
}

HistogramSummary count_bytes(uint32_t* counts, const uint8_t* src, size_t n) {
  std::memset(counts, 0, 256 * sizeof(uint32_t));
  return add_byte_counts(counts, src, n);
}

}  // namespace orlex
