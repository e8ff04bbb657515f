// Huffman tables: package-merge code lengths, canonical codes, both description forms.
// SPDX-License-Identifier: MIT
#include "entropy/huf_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "entropy/bitstream.h"
#include "entropy/fse.h"
#include "entropy/fse_compress.h"
#include "entropy/fse_decompress.h"

namespace orlex {

// Package-merge: at each of `limit` levels, the list holds the leaves and the
// pairs ("packages") of the deeper level's list, in ascending weight; the first
// 2k - 2 items of the top list give the code, where a symbol's length is the
// number of levels whose selected prefix contains its leaf.
unsigned build_code_lengths(uint8_t* lengths, const uint32_t* counts, unsigned max_symbol,
                            unsigned limit) {
  struct Leaf {
    uint32_t count;
    uint16_t symbol;
  };
  Leaf leaves[256];
  unsigned k = 0;
  for (unsigned s = 0; s <= max_symbol; ++s) {
    lengths[s] = 0;
    if (counts[s]) leaves[k++] = {counts[s], static_cast<uint16_t>(s)};
  }
  std::sort(leaves, leaves + k, [](const Leaf& a, const Leaf& b) {
    return a.count < b.count || (a.count == b.count && a.symbol < b.symbol);
  });
  const unsigned keep = 2 * k - 2;  // items of a list that can ever be selected
  uint64_t prev[512], cur[512];
  uint8_t is_leaf[kHufMaxBitsRead][512];
  unsigned len_prev = k;
  for (unsigned i = 0; i < k; ++i) {
    prev[i] = leaves[i].count;
    is_leaf[0][i] = 1;
  }
  if (len_prev > keep) len_prev = keep;
  // Level 0 is the deepest list (leaves only), level limit - 1 the top one.
  for (unsigned level = 1; level < limit; ++level) {
    const unsigned packages = len_prev / 2;
    unsigned li = 0, pi = 0, out = 0;
    while (out < keep && (li < k || pi < packages)) {
      const uint64_t pw = pi < packages ? prev[2 * pi] + prev[2 * pi + 1] : ~uint64_t{0};
      if (li < k && leaves[li].count <= pw) {
        cur[out] = leaves[li++].count;
        is_leaf[level][out++] = 1;
      } else {
        cur[out] = pw;
        ++pi;
        is_leaf[level][out++] = 0;
      }
    }
    std::memcpy(prev, cur, out * sizeof(uint64_t));
    len_prev = out;
  }
  // Walk down from the top list: each selected package selects two items below.
  unsigned take = keep;
  unsigned leaf_prefix[kHufMaxBitsRead];
  for (unsigned level = limit; level-- > 0;) {
    unsigned nleaves = 0;
    for (unsigned i = 0; i < take; ++i) nleaves += is_leaf[level][i];
    leaf_prefix[level] = nleaves;
    take = 2 * (take - nleaves);
  }
  unsigned longest = 0;
  for (unsigned i = 0; i < k; ++i) {
    unsigned len = 0;
    for (unsigned level = 0; level < limit; ++level) len += i < leaf_prefix[level];
    lengths[leaves[i].symbol] = static_cast<uint8_t>(len);
    longest = std::max(longest, len);
  }
  return longest;
}

void assign_codes(HufCode* codes, const uint8_t* lengths, unsigned max_symbol, unsigned max_bits) {
  // Rank start of each weight in a table of 1 << max_bits entries.
  uint32_t start[kHufMaxBitsRead + 2] = {};
  for (unsigned s = 0; s <= max_symbol; ++s)
    if (lengths[s]) start[max_bits + 1 - lengths[s] + 1] += 1u << (max_bits - lengths[s]);
  for (unsigned w = 2; w <= max_bits + 1; ++w) start[w] += start[w - 1];
  for (unsigned s = 0; s <= max_symbol; ++s) {
    const unsigned len = lengths[s];
    if (!len) {
      codes[s] = {0, 0};
      continue;
    }
    const unsigned w = max_bits + 1 - len;
    codes[s] = {static_cast<uint16_t>(start[w] >> (w - 1)), static_cast<uint8_t>(len)};
    start[w] += 1u << (w - 1);
  }
}

size_t write_tree_description(uint8_t* dst, size_t capacity, const uint8_t* lengths,
                              unsigned max_symbol, unsigned max_bits) {
  // Weights of symbols 0..max_symbol - 1; the last symbol's weight is implied.
  const unsigned count = max_symbol;
  uint8_t weights[kHufMaxWeights] = {};
  for (unsigned s = 0; s < count; ++s)
    weights[s] = lengths[s] ? static_cast<uint8_t>(max_bits + 1 - lengths[s]) : 0;
  const size_t direct = count <= kHufMaxDirectWeights ? 1 + (count + 1) / 2 : 0;
  uint8_t fse[kHufMaxWeights + 64];
  size_t fse_size = compress_fse_payload(fse, sizeof fse, weights, count, kHufMaxWeightLog);
  if (fse_size < 2 || fse_size >= kHufDirectHeader + 1) fse_size = 0;  // header byte < 128
  if (fse_size && (!direct || 1 + fse_size < direct)) {
    if (capacity < 1 + fse_size) return kEntropyErrorTooSmall;
    dst[0] = static_cast<uint8_t>(fse_size);
    std::memcpy(dst + 1, fse, fse_size);
    return 1 + fse_size;
  }
  if (!direct) return kEntropyErrorTableLog;
  if (capacity < direct) return kEntropyErrorTooSmall;
  dst[0] = static_cast<uint8_t>(kHufDirectHeader + count);
  for (unsigned i = 0; i < count; i += 2) {
    const unsigned hi = weights[i];
    const unsigned lo = i + 1 < count ? weights[i + 1] : 0;
    dst[1 + i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return direct;
}

size_t read_tree_description(HufDecodeTable& table, const uint8_t* src, size_t size) {
  if (size < 1) return kEntropyErrorCorrupt;
  uint8_t weights[kHufMaxWeights + 1];
  size_t count = 0;
  size_t used = 0;
  const unsigned header = src[0];
  if (header > kHufDirectHeader) {
    count = header - kHufDirectHeader;
    used = 1 + (count + 1) / 2;
    if (used > size) return kEntropyErrorCorrupt;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = src[1 + i / 2];
      weights[i] = (i & 1) ? (b & 0xF) : (b >> 4);
    }
  } else {
    used = 1 + header;
    if (header < 2 || used > size) return kEntropyErrorCorrupt;
    count = decompress_fse_payload(weights, kHufMaxWeights, src + 1, header, kHufMaxWeightLog);
    if (FSE_isError(count)) return count;
  }
  // The weights so far must complete to a power of two with one more weight.
  uint32_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (weights[i] > kHufMaxBitsRead) return kEntropyErrorCorrupt;
    if (weights[i]) total += 1u << (weights[i] - 1);
  }
  if (total == 0) return kEntropyErrorCorrupt;
  const unsigned max_bits = highbit(total) + 1;
  if (max_bits > kHufMaxBitsRead) return kEntropyErrorCorrupt;
  const uint32_t rest = (1u << max_bits) - total;
  if (!std::has_single_bit(rest)) return kEntropyErrorCorrupt;
  weights[count] = static_cast<uint8_t>(highbit(rest) + 1);
  const size_t symbols = count + 1;
  // Entries of each weight, in rank order: weight 1 first, symbols in natural order.
  uint32_t start[kHufMaxBitsRead + 2] = {};
  unsigned ones = 0;
  for (size_t s = 0; s < symbols; ++s) {
    if (weights[s]) start[weights[s] + 1] += 1u << (weights[s] - 1);
    ones += weights[s] == 1;
  }
  if (ones == 0) return kEntropyErrorCorrupt;  // the least frequent symbol has weight 1
  for (unsigned w = 2; w <= max_bits + 1; ++w) start[w] += start[w - 1];
  table.max_bits = max_bits;
  for (size_t s = 0; s < symbols; ++s) {
    const unsigned w = weights[s];
    if (!w) continue;
    const uint16_t e = static_cast<uint16_t>(s | (max_bits + 1 - w) << 8);
    uint16_t* const p = table.entry + start[w];
    const uint32_t span = 1u << (w - 1);
    if (span >= 4) {
      // Spans are powers of two at multiples of themselves: fill 4 entries a store.
      const uint64_t four = uint64_t{e} * 0x0001000100010001ull;
      for (uint32_t i = 0; i < span; i += 4) std::memcpy(p + i, &four, sizeof four);
    } else {
      for (uint32_t i = 0; i < span; ++i) p[i] = e;
    }
    start[w] += span;
  }
  return used;
}

}  // namespace orlex
