// FSE tables: normalisation cell by cell from a heap of gains, the description walk, the spread.
// SPDX-License-Identifier: MIT
#include "entropy/fse_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "entropy/bitstream.h"
#include "entropy/fse.h"

namespace orlex {

namespace {

// log2(i) for i in 0..kFseMaxTableSize (entry 0 unused); built once, read-only afterwards.
const float* log2_table() {
  static const std::array<float, kFseMaxTableSize + 1> table = [] {
    std::array<float, kFseMaxTableSize + 1> t{};
    for (unsigned i = 1; i <= kFseMaxTableSize; ++i) t[i] = static_cast<float>(std::log2(i));
    return t;
  }();
  return table.data();
}

struct HeapItem {
  float key;
  uint16_t symbol;
};
bool operator<(const HeapItem& a, const HeapItem& b) {
  return a.key < b.key || (a.key == b.key && a.symbol > b.symbol);
}

// Cells a norm takes: "less than 1" takes one.
unsigned cells_of(int16_t norm) {
  return norm == kFseLessThanOne ? 1u : static_cast<unsigned>(norm);
}

// Walks the fields of a table description in write order, calling emit(value, nbits).
// Fields: accuracy log - 5 (4 bits), then per symbol a value (probability + 1) in
// the variable-width field, with 2-bit repeat flags after each zero probability.
template <typename Emit>
void walk_description(const FseNorm& norm, Emit&& emit) {
  emit(norm.table_log - kFseMinTableLog, 4);
  int remaining = 1 << norm.table_log;  // cells not yet given out
  unsigned s = 0;
  while (remaining > 0) {
    const unsigned max_value = static_cast<unsigned>(remaining) + 1;
    const unsigned width = highbit(max_value) + 1;
    const unsigned small = (1u << width) - 1 - max_value;  // values that take width - 1 bits
    const int16_t p = norm.norm[s++];
    const unsigned value = static_cast<unsigned>(p + 1);
    if (value < small) {
      emit(value, width - 1);
    } else if (value < (1u << (width - 1))) {
      emit(value, width);
    } else {
      emit(value + small, width);
    }
    remaining -= p == kFseLessThanOne ? 1 : p;
    if (p == 0) {
      unsigned zeros = 0;
      while (norm.norm[s + zeros] == 0) ++zeros;  // ends: the last symbol has a non-zero norm
      s += zeros;
      for (; zeros >= 3; zeros -= 3) emit(3, 2);
      emit(zeros, 2);
    }
  }
}

}  // namespace

void normalize_counts(FseNorm& out, const uint32_t* counts, unsigned max_symbol, size_t total,
                      unsigned table_log) {
  const float* const lg = log2_table();
  const int table_size = 1 << table_log;
  out.max_symbol = max_symbol;
  out.table_log = table_log;
  int sum = 0;
  for (unsigned s = 0; s <= max_symbol; ++s) {
    const uint32_t c = counts[s];
    if (c == 0) {
      out.norm[s] = 0;
      continue;
    }
    uint64_t v =
        uint64_t{c} * static_cast<uint64_t>(table_size) / total;  // floor of the ideal share
    if (v < 1) v = 1;
    out.norm[s] = static_cast<int16_t>(v);
    sum += static_cast<int>(v);
  }
  // The coded size sum(c * log2(table_size / norm)) is convex in each norm: give or
  // take one cell at a time where it gains most or costs least.
  HeapItem heap[kFseAlphabetSize];
  unsigned size = 0;
  if (sum < table_size) {
    for (unsigned s = 0; s <= max_symbol; ++s) {
      if (!counts[s]) continue;
      const int n = out.norm[s];
      heap[size++] = {static_cast<float>(counts[s]) * (lg[n + 1] - lg[n]),
                      static_cast<uint16_t>(s)};
    }
    std::make_heap(heap, heap + size);
    for (; sum < table_size; ++sum) {
      std::pop_heap(heap, heap + size);
      HeapItem& top = heap[size - 1];
      const int n = ++out.norm[top.symbol];
      top.key = static_cast<float>(counts[top.symbol]) * (lg[n + 1] - lg[n]);
      std::push_heap(heap, heap + size);
    }
  } else if (sum > table_size) {
    // Min-heap on the cost of taking one cell: store negated keys.
    for (unsigned s = 0; s <= max_symbol; ++s) {
      const int n = out.norm[s];
      if (n < 2) continue;
      heap[size++] = {-static_cast<float>(counts[s]) * (lg[n] - lg[n - 1]),
                      static_cast<uint16_t>(s)};
    }
    std::make_heap(heap, heap + size);
    for (; sum > table_size; --sum) {
      std::pop_heap(heap, heap + size);
      HeapItem& top = heap[size - 1];
      const int n = --out.norm[top.symbol];
      if (n < 2) {
        --size;
        continue;
      }
      top.key = -static_cast<float>(counts[top.symbol]) * (lg[n] - lg[n - 1]);
      std::push_heap(heap, heap + size);
    }
  }
  // A one-cell symbol whose ideal share is below one cell is written as "less than 1".
  for (unsigned s = 0; s <= max_symbol; ++s)
    if (out.norm[s] == 1 && uint64_t{counts[s]} * static_cast<uint64_t>(table_size) < total)
      out.norm[s] = kFseLessThanOne;
}

size_t fse_description_bits(const FseNorm& norm) {
  size_t bits = 0;
  walk_description(norm, [&](unsigned, unsigned nbits) { bits += nbits; });
  return bits;
}

double estimate_fse_bits(const FseNorm& norm, const uint32_t* counts) {
  const float* const lg = log2_table();
  double bits = 0;
  for (unsigned s = 0; s <= norm.max_symbol; ++s) {
    if (!counts[s]) continue;
    bits += static_cast<double>(counts[s]) *
            (static_cast<double>(norm.table_log) - lg[cells_of(norm.norm[s])]);
  }
  return bits + static_cast<double>(fse_description_bits(norm)) + 2.0 * norm.table_log;
}

void choose_and_normalize(FseNorm& out, const uint32_t* counts, unsigned max_symbol, size_t total,
                          unsigned distinct, unsigned max_log) {
  unsigned min_log = distinct > 1 ? highbit(distinct - 1) + 1 : 1;  // table holds every symbol
  if (min_log < kFseMinTableLog) min_log = kFseMinTableLog;
  // A table much larger than the input buys no precision.
  const unsigned useful_log = highbit(static_cast<uint32_t>(total)) + 1;
  if (max_log > useful_log) max_log = useful_log;
  if (max_log < min_log) max_log = min_log;
  FseNorm trial;
  double best = 0;
  for (unsigned log = max_log + 1; log-- > min_log;) {
    FseNorm& target = log == max_log ? out : trial;
    normalize_counts(target, counts, max_symbol, total, log);
    const double bits = estimate_fse_bits(target, counts);
    if (log == max_log) {
      best = bits;
    } else if (bits < best) {
      best = bits;
      out = trial;
    } else {
      break;  // the estimate is convex enough in the log: stop at the first rise
    }
  }
}

size_t write_fse_description(uint8_t* dst, size_t capacity, const FseNorm& norm) {
  BitWriter w(dst, capacity);
  walk_description(norm, [&](unsigned value, unsigned nbits) {
    w.add_bits(value, nbits);
    w.flush();
  });
  return w.finish();
}

size_t read_fse_description(FseNorm& out, const uint8_t* src, size_t size, unsigned max_log) {
  const size_t total_bits = size * 8;
  size_t pos = 0;  // bit position
  // Reads `nbits` (<= 16) bits at `pos` without consuming; bits past the end read as 0.
  const auto peek = [&](unsigned nbits) -> unsigned {
    unsigned v = 0;
    for (unsigned i = 0; i < nbits; ++i) {
      const size_t b = pos + i;
      if (b < total_bits) v |= ((src[b >> 3] >> (b & 7)) & 1u) << i;
    }
    return v;
  };
  if (size == 0) return kEntropyErrorCorrupt;
  const unsigned table_log = peek(4) + kFseMinTableLog;
  pos = 4;
  if (table_log > max_log) return kEntropyErrorTableLog;
  out.table_log = table_log;
  int remaining = 1 << table_log;
  unsigned s = 0;
  unsigned present = 0;
  while (remaining > 0) {
    if (s >= kFseAlphabetSize) return kEntropyErrorCorrupt;
    const unsigned max_value = static_cast<unsigned>(remaining) + 1;
    const unsigned width = highbit(max_value) + 1;
    const unsigned small = (1u << width) - 1 - max_value;
    unsigned value = peek(width - 1);
    if (value < small) {
      pos += width - 1;
    } else {
      value = peek(width);
      if (value >= (1u << (width - 1))) value -= small;
      pos += width;
    }
    const int p = static_cast<int>(value) - 1;
    out.norm[s++] = static_cast<int16_t>(p);
    if (p != 0) {
      ++present;
      remaining -= p == kFseLessThanOne ? 1 : p;
    } else {
      for (;;) {
        const unsigned repeat = peek(2);
        pos += 2;
        if (pos > total_bits) return kEntropyErrorCorrupt;
        if (s + repeat > kFseAlphabetSize) return kEntropyErrorCorrupt;
        for (unsigned i = 0; i < repeat; ++i) out.norm[s++] = 0;
        if (repeat != 3) break;
      }
    }
    if (pos > total_bits) return kEntropyErrorCorrupt;
  }
  if (present < 2) return kEntropyErrorCorrupt;  // a distribution needs two symbols
  out.max_symbol = s - 1;
  for (unsigned i = s; i < kFseAlphabetSize; ++i) out.norm[i] = 0;
  return (pos + 7) / 8;
}

namespace {

// Spreads the symbols over the table: "less than 1" symbols take the last cells,
// the others are placed with the step below, skipping those last cells. Returns
// the symbol of each cell in `cells`.
void spread_symbols(uint8_t* cells, const FseNorm& norm) {
  const unsigned table_size = 1u << norm.table_log;
  const unsigned mask = table_size - 1;
  const unsigned step = (table_size >> 1) + (table_size >> 3) + 3;
  unsigned high = table_size - 1;
  for (unsigned s = 0; s <= norm.max_symbol; ++s)
    if (norm.norm[s] == kFseLessThanOne) cells[high--] = static_cast<uint8_t>(s);
  unsigned pos = 0;
  for (unsigned s = 0; s <= norm.max_symbol; ++s) {
    const int n = norm.norm[s];
    for (int i = 0; i < n; ++i) {
      cells[pos] = static_cast<uint8_t>(s);
      do pos = (pos + step) & mask;
      while (pos > high);
    }
  }
}

}  // namespace

void build_fse_decode_table(FseDecodeEntry* table, const FseNorm& norm) {
  const unsigned table_log = norm.table_log;
  const unsigned table_size = 1u << table_log;
  uint8_t cells[kFseMaxTableSize];
  spread_symbols(cells, norm);
  uint16_t next_rank[kFseAlphabetSize];
  for (unsigned s = 0; s <= norm.max_symbol; ++s)
    next_rank[s] = static_cast<uint16_t>(cells_of(norm.norm[s]));
  // The k-th state of a symbol (in state order) has rank x = cells + k: it reads
  // table_log - floor(log2(x)) bits on top of baseline (x << nbits) - table_size.
  for (unsigned u = 0; u < table_size; ++u) {
    const uint8_t s = cells[u];
    const unsigned x = next_rank[s]++;
    const unsigned nbits = table_log - highbit(x);
    table[u].symbol = s;
    table[u].nbits = static_cast<uint8_t>(nbits);
    table[u].baseline = static_cast<uint16_t>((x << nbits) - table_size);
  }
}

void build_fse_encode_table(FseEncodeTable& table, const FseNorm& norm) {
  const unsigned table_log = norm.table_log;
  const unsigned table_size = 1u << table_log;
  table.table_log = table_log;
  uint8_t cells[kFseMaxTableSize];
  spread_symbols(cells, norm);
  unsigned start[kFseAlphabetSize + 1];
  start[0] = 0;
  for (unsigned s = 0; s <= norm.max_symbol; ++s) start[s + 1] = start[s] + cells_of(norm.norm[s]);
  // next_state lists each symbol's states in state order: the encoder picks the
  // state of rank x = state >> nbits among them.
  unsigned fill[kFseAlphabetSize];
  std::memcpy(fill, start, sizeof(unsigned) * (norm.max_symbol + 1));
  for (unsigned u = 0; u < table_size; ++u)
    table.next_state[fill[cells[u]]++] = static_cast<uint16_t>(table_size + u);
  for (unsigned s = 0; s <= norm.max_symbol; ++s) {
    const unsigned cells_s = cells_of(norm.norm[s]);
    FseEncodeTable::Symbol& sym = table.symbol[s];
    if (norm.norm[s] == 0) {
      sym = {0, 0, 0};
      continue;
    }
    sym.find_state = static_cast<int32_t>(start[s]) - static_cast<int32_t>(cells_s);
    sym.first_state = table.next_state[start[s]];
    if (cells_s == 1) {
      sym.delta_bits = (table_log << 16) - table_size;
    } else {
      // Either max_bits or max_bits - 1 bits: max_bits when the state reaches cells << max_bits.
      const unsigned max_bits = table_log - highbit(cells_s - 1);
      sym.delta_bits = (max_bits << 16) - (cells_s << max_bits);
    }
  }
}

}  // namespace orlex
