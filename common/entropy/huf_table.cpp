// Huffman tables: package-merge code lengths, canonical codes, both description forms.
// SPDX-License-Identifier: MIT
#include "common/entropy/huf_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/entropy/bitstream.h"
#include "common/entropy/fse.h"
#include "common/entropy/fse_compress.h"
#include "common/entropy/fse_decompress.h"

namespace orlex {

unsigned sorted_leaves(uint64_t* keys, uint8_t* lengths, const uint32_t* counts,
                       unsigned max_symbol) {
  // Counts below kPlaced go straight to their place (a counting sort, which keeps the
  // symbol order among equal counts); the few larger ones are sorted after them.
  constexpr unsigned kPlaced = 256;
  constexpr unsigned kFewLeaves = 32;  // below this a plain sort is quicker
  unsigned k = 0;
  uint16_t below[kPlaced + 1] = {};  // below[c + 1]: leaves of counts c, then prefix sums
  for (unsigned s = 0; s <= max_symbol; ++s) {
    lengths[s] = 0;
    const uint32_t c = counts[s];
    if (!c) continue;
    keys[k++] = uint64_t{c} << 8 | s;
    if (c < kPlaced) ++below[c + 1];
  }
  if (k < kFewLeaves) {
    std::sort(keys, keys + k);
    return k;
  }
  for (unsigned c = 1; c <= kPlaced; ++c) below[c] += below[c - 1];
  const unsigned placed = below[kPlaced];
  uint64_t sorted[256];
  unsigned large = placed;
  for (unsigned i = 0; i < k; ++i) {
    const uint64_t key = keys[i];
    const uint64_t c = key >> 8;
    sorted[c < kPlaced ? below[c]++ : large++] = key;
  }
  std::sort(sorted + placed, sorted + k);
  std::memcpy(keys, sorted, sizeof(uint64_t) * k);
  return k;
}

namespace {

inline uint64_t count_of(uint64_t key) {
  return key >> 8;
}
inline unsigned symbol_of(uint64_t key) {
  return static_cast<unsigned>(key & 0xFF);
}

// Unlimited Huffman code lengths of the k >= 2 sorted leaves, in linear time: the
// internal nodes are made in ascending weight, so two queues (leaves, nodes) give
// the two lightest items. depth[i] receives the length of leaf i. Returns the longest.
unsigned huffman_depths(uint8_t* depth, const uint64_t* keys, unsigned k) {
  uint64_t weight[256];  // internal nodes 0 .. k-2
  uint16_t parent[512];  // leaves 0 .. k-1, then the nodes at k + j
  unsigned li = 0, ni = 0;
  const auto take = [&](unsigned j) -> unsigned {  // index of the lightest item left
    if (li < k && (ni >= j || count_of(keys[li]) <= weight[ni])) return li++;
    return k + ni++;
  };
  for (unsigned j = 0; j + 1 < k; ++j) {
    const unsigned a = take(j);
    const unsigned b = take(j);
    weight[j] =
        (a < k ? count_of(keys[a]) : weight[a - k]) + (b < k ? count_of(keys[b]) : weight[b - k]);
    parent[a] = static_cast<uint16_t>(k + j);
    parent[b] = static_cast<uint16_t>(k + j);
  }
  // Nodes are made after their children: walk down from the root.
  uint8_t node_depth[256];
  node_depth[k - 2] = 0;
  for (unsigned j = k - 2; j-- > 0;) node_depth[j] = node_depth[parent[k + j] - k] + 1;
  unsigned longest = 0;
  for (unsigned i = 0; i < k; ++i) {
    const unsigned d = node_depth[parent[i] - k] + 1u;
    depth[i] = static_cast<uint8_t>(d > 255 ? 255 : d);
    longest = std::max(longest, d);
  }
  return longest;
}

// Package-merge: at each of `limit` levels, the list holds the leaves and the
// pairs ("packages") of the deeper level's list, in ascending weight; the first
// 2k - 2 items of the top list give the code, where a symbol's length is the
// number of levels whose selected prefix contains its leaf.
unsigned package_merge(uint8_t* lengths, const uint64_t* keys, unsigned k, unsigned limit) {
  const unsigned keep = 2 * k - 2;  // items of a list that can ever be selected
  uint64_t prev[512], cur[512];
  uint8_t is_leaf[kHufMaxBitsRead][512];
  unsigned len_prev = k;
  for (unsigned i = 0; i < k; ++i) {
    prev[i] = count_of(keys[i]);
    is_leaf[0][i] = 1;
  }
  if (len_prev > keep) len_prev = keep;
  // Level 0 is the deepest list (leaves only), level limit - 1 the top one.
  for (unsigned level = 1; level < limit; ++level) {
    const unsigned packages = len_prev / 2;
    unsigned li = 0, pi = 0, out = 0;
    while (out < keep && (li < k || pi < packages)) {
      const uint64_t pw = pi < packages ? prev[2 * pi] + prev[2 * pi + 1] : ~uint64_t{0};
      if (li < k && count_of(keys[li]) <= pw) {
        cur[out] = count_of(keys[li++]);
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
    lengths[symbol_of(keys[i])] = static_cast<uint8_t>(len);
    longest = std::max(longest, len);
  }
  return longest;
}

// Limits the Huffman depths depth[0..k) (leaves in ascending count) to `limit` bits.
// Deeper leaves are cut to the limit, which overfills the code by `excess` units of
// 2^-limit. Then, one leaf at a time, the leaf whose lengthening costs the fewest
// bits per unit freed (the rarest of its length) gets one bit longer, among those
// that free no more than the excess; when none does, the one that frees the least,
// and the overshoot is given back by shortening the most frequent leaves of the
// deepest lengths that fit it. The lengths stay ordered by count throughout: each
// length holds a run of leaves, and a leaf only ever moves across the boundary to
// the next run. Writes lengths[symbol] and returns the longest, which is `limit`.
unsigned limit_depths(uint8_t* lengths, const uint8_t* depth, const uint64_t* keys, unsigned k,
                      unsigned limit) {
  uint32_t per_length[kHufMaxBitsRead + 2] = {};
  for (unsigned i = 0; i < k; ++i) ++per_length[std::min<unsigned>(depth[i], limit)];
  int64_t excess = -(int64_t{1} << limit);
  for (unsigned len = 1; len <= limit; ++len) excess += int64_t{per_length[len]} << (limit - len);
  while (excess > 0) {
    unsigned best = 0, smallest = 0;
    uint64_t best_cost = 0, best_units = 1;
    unsigned first = per_length[limit];  // index of the rarest leaf of length len
    for (unsigned len = limit - 1; len >= 1; --len) {
      const uint64_t units = uint64_t{1} << (limit - len - 1);
      if (per_length[len] > 0) {
        if (smallest == 0) smallest = len;
        const uint64_t cost = count_of(keys[first]);
        if (units <= static_cast<uint64_t>(excess) &&
            (best == 0 || cost * best_units < best_cost * units)) {
          best = len;
          best_cost = cost;
          best_units = units;
        }
      }
      first += per_length[len];
    }
    if (best == 0) best = smallest;  // overshoots: given back below
    --per_length[best];
    ++per_length[best + 1];
    excess -= int64_t{1} << (limit - best - 1);
  }
  while (excess < 0) {
    // The deepest length whose leaves fit the room; its most frequent leaf moves up.
    unsigned len = limit;
    while (per_length[len] == 0 || (int64_t{1} << (limit - len)) > -excess) --len;
    --per_length[len];
    ++per_length[len - 1];
    excess += int64_t{1} << (limit - len);
  }
  unsigned i = 0;
  for (unsigned len = limit; len > 0; --len)
    for (uint32_t c = per_length[len]; c > 0; --c)
      lengths[symbol_of(keys[i++])] = static_cast<uint8_t>(len);
  return limit;
}

}  // namespace

unsigned build_code_lengths(uint8_t* lengths, const uint32_t* counts, unsigned max_symbol,
                            unsigned limit) {
  uint64_t keys[256];
  const unsigned k = sorted_leaves(keys, lengths, counts, max_symbol);
  // A Huffman code within the limit is optimal among the limited codes too; only a
  // deeper one needs package-merge.
  uint8_t depth[256];
  const unsigned longest = huffman_depths(depth, keys, k);
  if (longest <= limit) {
    for (unsigned i = 0; i < k; ++i) lengths[symbol_of(keys[i])] = depth[i];
    return longest;
  }
  // The unlimited code's cost bounds the limited optimum from below: when the repaired
  // code is within 1/kHufLengthSlack of it, package-merge cannot gain more than that.
  limit_depths(lengths, depth, keys, k, limit);
  uint64_t huffman_bits = 0, repaired_bits = 0;
  for (unsigned i = 0; i < k; ++i) {
    huffman_bits += count_of(keys[i]) * depth[i];
    repaired_bits += count_of(keys[i]) * lengths[symbol_of(keys[i])];
  }
  if ((repaired_bits - huffman_bits) * kHufLengthSlack <= huffman_bits) return limit;
  return package_merge(lengths, keys, k, limit);
}

unsigned build_code_lengths_package_merge(uint8_t* lengths, const uint32_t* counts,
                                          unsigned max_symbol, unsigned limit) {
  uint64_t keys[256];
  const unsigned k = sorted_leaves(keys, lengths, counts, max_symbol);
  return package_merge(lengths, keys, k, limit);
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
  for (unsigned l = 0; l <= kHufMaxBitsRead; ++l) table.entries_of_length[l] = 0;
  for (unsigned w = 1; w <= max_bits; ++w)
    table.entries_of_length[max_bits + 1 - w] = start[w + 1] - start[w];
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
