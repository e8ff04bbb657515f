// The Huffman decoder's cost model: single-symbol or double-symbol decoding table.
// SPDX-License-Identifier: MIT
#include "common/entropy/huf_table_choice.h"

#include "common/entropy/huf_table.h"

namespace orlex {

namespace {

// Costs in units of one single-table lookup (measured on residual-like planes): a
// double-table lookup, which yields 1 or 2 symbols, and building one entry of it.
constexpr double kDoubleLookupCost = 1.4;
constexpr double kDoubleBuildCost = 0.25;

}  // namespace

double symbols_per_lookup(const HufDecodeTable& t1) {
  const unsigned max_bits = t1.max_bits;
  const uint32_t* const entries = t1.entries_of_length;
  double p[kHufMaxBitsRead + 1];  // probability of each code length
  for (unsigned l = 0; l <= kHufMaxBitsRead; ++l)
    p[l] = static_cast<double>(entries[l]) / static_cast<double>(1u << max_bits);
  double within[kHufMaxBitsRead + 1] = {};  // P(length <= r)
  for (unsigned r = 1; r <= kHufMaxBitsRead; ++r) within[r] = within[r - 1] + p[r];
  double pair = 0;
  for (unsigned l = 1; l < max_bits; ++l) pair += p[l] * within[max_bits - l];
  return 1 + pair;
}

// A lookup yields two symbols at most, which rules the double table out on short
// planes without the estimate.
bool double_table_pays(const HufDecodeTable& t1, size_t n) {
  const double n_d = static_cast<double>(n), build = kDoubleBuildCost * (1u << t1.max_bits);
  if (n_d * (1.0 - kDoubleLookupCost / 2) <= build) return false;
  return n_d * (1.0 - kDoubleLookupCost / symbols_per_lookup(t1)) > build;
}

}  // namespace orlex
