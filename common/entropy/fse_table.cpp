// FSE tables: normalisation cell by cell from a heap of gains, the description walk, the spread.
// SPDX-License-Identifier: MIT
#include "common/entropy/fse_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "common/entropy/bitstream.h"
#include "common/entropy/fse.h"

namespace orlex {

namespace {

// Accuracy logs the encoder leaves below the input's log2: a table of at most a
// quarter of the input (3 costs 0.03 % in size on audio, 2 nothing).
constexpr unsigned kFseTableLogMargin = 2;
// A smaller table is taken when its estimate is at most this fraction above the larger
// one's: it halves the table work of both sides, and the estimate's own error is of
// that order (on audio the payloads come out no larger; 0.01 costs 0.1 %).
constexpr double kSmallerTableBias = 0.002;
// Each cell of a table is counted as this many bits of payload when the accuracy log
// is chosen: every cell is built once by the encoder and once by the decoder, about
// the time of decoding two symbols. On audio it costs 0.025 % in size and takes 4 %
// off the decoder's time.
constexpr double kTableCellBits = 0.1;

// log2 of an odd j in double: floor(log2 j) plus the bits of log2 of the significand
// m in [1, 2), one a squaring (m^2 >= 2 sets the bit and halves m). Only exact
// halvings and correctly rounded products in a fixed order; 30 fraction bits, the
// fewest that round to float as the library's log2 does for every table index.
constexpr double log2_of_odd(unsigned j) {
  const unsigned whole = highbit(j);
  double m = static_cast<double>(j) / static_cast<double>(1u << whole);  // exact
  double fraction = 0.0, bit = 0.5;
  for (int k = 0; k < 30; ++k, bit *= 0.5) {
    m = m * m;
    const bool set = m >= 2.0;  // selects, not branches: the bits are unpredictable
    m = set ? m * 0.5 : m;
    fraction += set ? bit : 0.0;
  }
  return static_cast<double>(whole) + fraction;
}

// log2(i) for i in 0..kFseMaxTableSize (entry 0 unused), built by the compiler (its
// arithmetic on doubles is IEEE's, as at run time): no process pays for it at start-up.
// i = j * 2^s with j odd: log2 i = s + log2 j, the sum exact in double; each odd j once,
// then its multiples by powers of two.
constexpr std::array<float, kFseMaxTableSize + 1> kLog2Table = [] {
  std::array<float, kFseMaxTableSize + 1> t{};
  for (unsigned j = 1; j <= kFseMaxTableSize; j += 2) {
    const double lj = log2_of_odd(j);
    for (unsigned s = 0; j << s <= kFseMaxTableSize; ++s)
      t[j << s] = static_cast<float>(static_cast<double>(s) + lj);
  }
  return t;
}();

const float* log2_table() {
  return kLog2Table.data();
}

}  // namespace

float fse_log2(unsigned i) {
  return kLog2Table[i];
}

namespace {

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
  // The ideal share c * table_size / total by one division for all symbols: with
  // share = floor(2^32 * table_size / total), (c * share) >> 32 is the floor of the
  // ideal share or one below it (the exchanges below even that out).
  const uint64_t share = (uint64_t{1} << (32 + table_log)) / total;
  int sum = 0;
  for (unsigned s = 0; s <= max_symbol; ++s) {
    const uint32_t c = counts[s];
    if (c == 0) {
      out.norm[s] = 0;
      continue;
    }
    uint64_t v = (uint64_t{c} * share) >> 32;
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
  // A table larger than a quarter of the input buys less precision than its
  // description and its building cost.
  const unsigned input_log = highbit(static_cast<uint32_t>(total));
  const unsigned useful_log = input_log > kFseTableLogMargin ? input_log - kFseTableLogMargin : 0;
  if (max_log > useful_log) max_log = useful_log;
  if (max_log < min_log) max_log = min_log;
  FseNorm trial;
  double best = 0;
  for (unsigned log = max_log + 1; log-- > min_log;) {
    FseNorm& target = log == max_log ? out : trial;
    normalize_counts(target, counts, max_symbol, total, log);
    const double bits = estimate_fse_bits(target, counts) + kTableCellBits * (1u << log);
    if (log == max_log) {
      best = bits;
    } else if (bits < best + best * kSmallerTableBias) {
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
  // Eight bytes a load while they lie inside src, one bit at a time near its end.
  const auto peek = [&](unsigned nbits) -> unsigned {
    const size_t byte = pos >> 3;
    if (byte + 8 <= size)
      return static_cast<unsigned>(load_le64(src + byte) >> (pos & 7)) & ((1u << nbits) - 1);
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

void spread_fse_symbols(uint8_t* cells, const FseNorm& norm) {
  const unsigned table_size = 1u << norm.table_log;
  const unsigned mask = table_size - 1;
  const unsigned step = (table_size >> 1) + (table_size >> 3) + 3;
  // The symbols in order, each repeated by its norm, 8 bytes a store (the slack
  // takes the overrun); the i-th of them goes to the i-th position of the step
  // that lies below the "less than 1" cells.
  uint8_t order[kFseMaxTableSize + 8];
  unsigned length = 0;
  for (unsigned s = 0; s <= norm.max_symbol; ++s) {
    const int n = norm.norm[s];
    if (n <= 0) continue;
    const uint64_t fill = uint64_t{s} * 0x0101010101010101ull;
    for (int i = 0; i < n; i += 8) std::memcpy(order + length + i, &fill, sizeof fill);
    length += static_cast<unsigned>(n);
  }
  const unsigned high = length - 1;  // the last cell below the "less than 1" ones
  // The step visits every cell once: write each, and move on in `order` only at
  // the cells that keep their symbol; the last cells are overwritten below. Four
  // cells a round (table sizes are multiples of 4), each found from the round's
  // first, so that the positions and the place in `order` are short chains.
  const unsigned step2 = (2 * step) & mask, step3 = (3 * step) & mask, step4 = (4 * step) & mask;
  unsigned pos = 0, i = 0;
  for (unsigned k = 0; k < table_size; k += 4) {
    const unsigned p1 = (pos + step) & mask, p2 = (pos + step2) & mask, p3 = (pos + step3) & mask;
    const unsigned i1 = i + (pos <= high), i2 = i1 + (p1 <= high), i3 = i2 + (p2 <= high);
    cells[pos] = order[i];
    cells[p1] = order[i1];
    cells[p2] = order[i2];
    cells[p3] = order[i3];
    i = i3 + (p3 <= high);
    pos = (pos + step4) & mask;
  }
  unsigned last = table_size - 1;
  for (unsigned s = 0; s <= norm.max_symbol; ++s)
    if (norm.norm[s] == kFseLessThanOne) cells[last--] = static_cast<uint8_t>(s);
}

void spread_fse_symbols_reference(uint8_t* cells, const FseNorm& norm) {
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

namespace {

// The spread cells of `norm` and the rank of each (its symbol's cells + the number of
// that symbol's earlier cells, in state order).
void cells_and_ranks(uint8_t* cells, uint16_t* rank, const FseNorm& norm) {
  spread_fse_symbols(cells, norm);
  uint16_t next_rank[kFseAlphabetSize];
  for (unsigned s = 0; s <= norm.max_symbol; ++s)
    next_rank[s] = static_cast<uint16_t>(cells_of(norm.norm[s]));
  for (unsigned u = 0; u < (1u << norm.table_log); ++u) rank[u] = next_rank[cells[u]]++;
}

}  // namespace

void build_fse_decode_table_reference(FseDecodeTable& table, const FseNorm& norm) {
  const unsigned table_log = norm.table_log;
  const unsigned table_size = 1u << table_log;
  table.table_log = table_log;
  uint8_t cells[kFseMaxTableSize];
  uint16_t rank[kFseMaxTableSize];
  cells_and_ranks(cells, rank, norm);
  const uint64_t first = table.state_address(0);
  // The state of rank x reads table_log - floor(log2(x)) bits on top of baseline
  // (x << nbits) - table_size.
  for (unsigned u = 0; u < table_size; ++u) {
    const unsigned s = cells[u], x = rank[u];
    const unsigned nbits = table_log - highbit(x);
    table.next[u] = first + sizeof(uint64_t) * ((x << nbits) - table_size);
    const uint64_t info = (63 - nbits) | s << 8 | nbits << 16;
    std::memcpy(&table.info[u], &info, sizeof info);
  }
}

#if defined(__x86_64__)
// The same rows four states at a time, in SSE2 (which every x86-64 processor has).
// A rank x < 2^13 converts to float exactly: its exponent is floor(log2(x)) + 127, and
// with the exponent set to table_log + 127 the float is x << nbits, an integer below
// 2^13 that converts back exactly. Table sizes are multiples of four.
void build_fse_decode_table(FseDecodeTable& table, const FseNorm& norm) {
  const unsigned table_log = norm.table_log;
  const unsigned table_size = 1u << table_log;
  table.table_log = table_log;
  uint8_t cells[kFseMaxTableSize];
  uint16_t rank[kFseMaxTableSize];
  cells_and_ranks(cells, rank, norm);
  const __m128i zero = _mm_setzero_si128();
  const __m128i mantissa = _mm_set1_epi32(0x007FFFFF);
  const __m128i top = _mm_set1_epi32(static_cast<int>((table_log + 127) << 23));
  const __m128i log_127 = _mm_set1_epi32(static_cast<int>(table_log + 127));
  const __m128i size = _mm_set1_epi32(static_cast<int>(table_size));
  const __m128i c63 = _mm_set1_epi32(63);
  const __m128i first = _mm_set1_epi64x(static_cast<long long>(table.state_address(0)));
  for (unsigned u = 0; u < table_size; u += 4) {
    const __m128i x =
        _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rank + u)), zero);
    const __m128i fx = _mm_castps_si128(_mm_cvtepi32_ps(x));
    const __m128i nbits = _mm_sub_epi32(log_127, _mm_srli_epi32(fx, 23));
    const __m128i y =
        _mm_cvttps_epi32(_mm_castsi128_ps(_mm_or_si128(_mm_and_si128(fx, mantissa), top)));
    const __m128i offset = _mm_slli_epi32(_mm_sub_epi32(y, size), 3);  // 8 bytes an entry
    _mm_storeu_si128(reinterpret_cast<__m128i*>(table.next + u),
                     _mm_add_epi64(first, _mm_unpacklo_epi32(offset, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(table.next + u + 2),
                     _mm_add_epi64(first, _mm_unpackhi_epi32(offset, zero)));
    uint32_t four;
    std::memcpy(&four, cells + u, sizeof four);
    const __m128i symbol = _mm_unpacklo_epi16(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero);
    const __m128i info =
        _mm_or_si128(_mm_or_si128(_mm_sub_epi32(c63, nbits), _mm_slli_epi32(symbol, 8)),
                     _mm_slli_epi32(nbits, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(table.info + u), _mm_unpacklo_epi32(info, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(table.info + u + 2),
                     _mm_unpackhi_epi32(info, zero));
  }
}
#else
void build_fse_decode_table(FseDecodeTable& table, const FseNorm& norm) {
  build_fse_decode_table_reference(table, norm);
}
#endif

void build_fse_encode_table(FseEncodeTable& table, const FseNorm& norm) {
  const unsigned table_log = norm.table_log;
  const unsigned table_size = 1u << table_log;
  table.table_log = table_log;
  uint8_t cells[kFseMaxTableSize];
  spread_fse_symbols(cells, norm);
  unsigned start[kFseAlphabetSize + 1];
  start[0] = 0;
  for (unsigned s = 0; s <= norm.max_symbol; ++s) start[s + 1] = start[s] + cells_of(norm.norm[s]);
  // Each symbol's states in state order: its state of rank k (c <= k < 2c) is
  // by_rank[start + k - c].
  uint16_t by_rank[kFseMaxTableSize];
  unsigned fill[kFseAlphabetSize];
  std::memcpy(fill, start, sizeof(unsigned) * (norm.max_symbol + 1));
  // Four cells a round: each reads its symbol's place before any of the four is
  // stored, plus the number of earlier cells of the round with the same symbol, and
  // the last store of a symbol leaves its place after all of them. A symbol that
  // fills much of the table then waits for a stored place once a round, not once a
  // cell (the table sizes are multiples of four).
  for (unsigned u = 0; u < table_size; u += 4) {
    const unsigned s0 = cells[u], s1 = cells[u + 1], s2 = cells[u + 2], s3 = cells[u + 3];
    const unsigned p0 = fill[s0];
    const unsigned p1 = fill[s1] + (s1 == s0);
    const unsigned p2 = fill[s2] + (s2 == s0) + (s2 == s1);
    const unsigned p3 = fill[s3] + (s3 == s0) + (s3 == s1) + (s3 == s2);
    fill[s0] = p0 + 1;
    fill[s1] = p1 + 1;
    fill[s2] = p2 + 1;
    fill[s3] = p3 + 1;
    by_rank[p0] = static_cast<uint16_t>(table_size + u);
    by_rank[p1] = static_cast<uint16_t>(table_size + u + 1);
    by_rank[p2] = static_cast<uint16_t>(table_size + u + 2);
    by_rank[p3] = static_cast<uint16_t>(table_size + u + 3);
  }
  unsigned offset = table_size;  // of the next row's entries in next_state
  for (unsigned s = 0; s <= norm.max_symbol; ++s) {
    if (norm.norm[s] == 0) {
      table.row[s] = table.next_state;
      table.delta_bits[s] = 0;
      table.shift[s] = 0;
      table.first_state[s] = 0;
      continue;
    }
    const unsigned c = cells_of(norm.norm[s]);
    const uint16_t* const states = by_rank + start[s];
    table.first_state[s] = states[0];
    // Either max_bits or max_bits - 1 bits: max_bits when the state reaches c << max_bits.
    const unsigned max_bits = c == 1 ? table_log : table_log - highbit(c - 1);
    table.delta_bits[s] = (max_bits << 16) - (c << max_bits);
    const unsigned shift = max_bits - 1;
    table.shift[s] = static_cast<uint8_t>(shift);
    const unsigned lo = 1u << (table_log - shift);  // x >> shift runs over [lo, 2 lo)
    uint16_t* const row = table.next_state + offset - lo;
    table.row[s] = row;
    // Below 2c (<= 2 lo, as lo >= c) the state writes shift bits and x >> shift is its
    // rank: row[lo .. 2c) is states[lo - c .. c). From 2c on it writes one more and
    // its rank is (x >> shift) / 2: row[2c .. 2 lo) is states[0 .. lo - c), each twice.
    std::memcpy(row + lo, states + (lo - c), sizeof(uint16_t) * (2 * c - lo));
    uint16_t* const twice = row + 2 * c;
    for (unsigned t = 0; t < lo - c; ++t) {
      const uint32_t pair = uint32_t{states[t]} * 0x10001u;
      std::memcpy(twice + 2 * t, &pair, sizeof pair);
    }
    offset += lo;
  }
}

}  // namespace orlex
