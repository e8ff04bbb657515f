// Byte counting for the entropy coders, in four interleaved tables.
// SPDX-License-Identifier: MIT
#include "entropy/histogram.h"

#include <cstring>

namespace orlex {

HistogramSummary count_bytes(uint32_t* counts, const uint8_t* src, size_t n) {
  // Four interleaved tables keep consecutive equal bytes from serialising on one counter.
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
  HistogramSummary h;
  for (unsigned s = 0; s < 256; ++s) {
    const uint32_t c = part[0][s] + part[1][s] + part[2][s] + part[3][s];
    counts[s] = c;
    if (c) {
      h.max_symbol = s;
      ++h.distinct;
      if (c > h.max_count) h.max_count = c;
    }
  }
  return h;
}

}  // namespace orlex
