// FSE tables: normalised counts, the table description, and the encoding and decoding tables.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlex {

inline constexpr unsigned kFseMinTableLog = 5;        // Accuracy_Log = low 4 bits + 5
inline constexpr unsigned kFseMaxTableLogWrite = 11;  // largest accuracy log the encoder writes
inline constexpr unsigned kFseMaxTableLogRead = 12;   // largest accuracy log the decoder accepts
inline constexpr unsigned kFseMaxTableSize = 1u << kFseMaxTableLogRead;
inline constexpr unsigned kFseAlphabetSize = 256;  // byte symbols 0..255
inline constexpr int16_t kFseLessThanOne = -1;     // "less than 1" probability, takes one cell

// Normalised counts of symbols 0..max_symbol: each > 0 or kFseLessThanOne for a
// present symbol, 0 for an absent one; the cells (kFseLessThanOne counting one) sum
// to 1 << table_log.
struct FseNorm {
  int16_t norm[kFseAlphabetSize];
  unsigned max_symbol;
  unsigned table_log;
};

// log2(i) for 1 <= i <= kFseMaxTableSize, rounded to float, computed with + x only
// (no maths library), so that the normalisation below gives the same norms on every
// build. It reads a table that the compiler builds, which the normalisation reads too.
float fse_log2(unsigned i);

// Normalises counts[0..max_symbol] (total = their sum, at least two symbols present,
// distinct symbols <= 1 << table_log) to a table of 1 << table_log cells, minimising
// the coded size sum(count * log2(cells / norm)).
void normalize_counts(FseNorm& out, const uint32_t* counts, unsigned max_symbol, size_t total,
                      unsigned table_log);

// Estimated coded size in bits of a stream with these counts under `norm`, plus the
// size of its table description.
double estimate_fse_bits(const FseNorm& norm, const uint32_t* counts);

// Chooses the accuracy log (min_log..max_log, and at most log2 of a quarter of the
// input) with the smallest estimated payload, a smaller table winning within 0.2 %
// of the estimate, and normalises for it.
void choose_and_normalize(FseNorm& out, const uint32_t* counts, unsigned max_symbol, size_t total,
                          unsigned distinct, unsigned max_log);

// Writes the table description of `norm` into dst[0..capacity). Returns its size in
// bytes, or 0 when it does not fit.
size_t write_fse_description(uint8_t* dst, size_t capacity, const FseNorm& norm);

// Size in bits of the table description of `norm` (before rounding to bytes).
size_t fse_description_bits(const FseNorm& norm);

// Reads a table description from src[0..size); accepts accuracy logs up to max_log.
// Returns the bytes it takes, or an error (see fse.h) for a malformed description.
size_t read_fse_description(FseNorm& out, const uint8_t* src, size_t size, unsigned max_log);

// Spreads the symbols of a valid `norm` over its table: "less than 1" symbols take
// the last cells, the others are placed in symbol order with the step
// 5/8 table size + 3, skipping those last cells. cells[u] receives the symbol of
// cell u. Encoder and decoder tables both rest on it, so it must stay exactly this
// placement; the reference places one cell at a time as the rule reads, and the
// tests check the two against each other.
void spread_fse_symbols(uint8_t* cells, const FseNorm& norm);
void spread_fse_symbols_reference(uint8_t* cells, const FseNorm& norm);

// Decoding table, by state u: the state's row of its next states, as the address of
// next[baseline], so that a state is kept as the address of its own entry of `next`
// and an update is a load, a shift and a scaled add (the next state is baseline plus
// the nbits bits read); and, a fixed distance further on, its shift, symbol and bits.
// The shift is 63 - nbits, which takes the bits from the top of a 64-bit container
// already shifted down by one. A table holds addresses into itself: it is built in
// place and never copied.
struct FseDecodeTable {
  struct Info {
    uint8_t shift;  // 63 - nbits
    uint8_t symbol;
    uint8_t nbits;
    uint8_t unused[5];
  };
  uint64_t next[kFseMaxTableSize];
  Info info[kFseMaxTableSize];  // info[u] lies kInfoOffset bytes past next[u]
  unsigned table_log;

  static constexpr uintptr_t kInfoOffset = sizeof(uint64_t) * kFseMaxTableSize;

  FseDecodeTable() {}  // leaves the table unbuilt (no zeroing)
  FseDecodeTable(const FseDecodeTable&) = delete;
  FseDecodeTable& operator=(const FseDecodeTable&) = delete;

  uintptr_t state_address(unsigned u) const { return reinterpret_cast<uintptr_t>(next + u); }
  unsigned state_of(uintptr_t address) const {
    return static_cast<unsigned>((address - state_address(0)) / sizeof(uint64_t));
  }
  unsigned baseline(unsigned u) const { return state_of(next[u]); }
};
static_assert(sizeof(FseDecodeTable::Info) == sizeof(uint64_t));

// Builds the 1 << norm.table_log states of the decoding table from a valid `norm`: four
// states at a time in SSE2 on x86-64, else as the reference does, one state at a time
// as the rule reads (the tests check the two against each other).
void build_fse_decode_table(FseDecodeTable& table, const FseNorm& norm);
void build_fse_decode_table_reference(FseDecodeTable& table, const FseNorm& norm);

// Encoding table: states live in [table size, 2 * table size). A symbol of c cells
// writes max_bits or max_bits - 1 bits (max_bits = table_log - floor(log2(c - 1)), or
// table_log for c = 1); every state x of one value of x >> shift (shift = max_bits - 1)
// writes the same number of bits, so the next state is one load at x >> shift, the
// whole update a shift and a load.
struct FseEncodeTable {
  // By symbol: its row of next states indexed by x >> shift, for x >> shift in
  // [2^(table_log - shift), 2^(table_log - shift + 1)); the rows point into next_state,
  // so a table is built in place and never copied. Three arrays, so that each is one
  // scaled load from the symbol.
  const uint16_t* row[kFseAlphabetSize];
  uint32_t delta_bits[kFseAlphabetSize];  // bits to write = (state + delta_bits) >> 16
  uint8_t shift[kFseAlphabetSize];
  uint16_t first_state[kFseAlphabetSize];  // a symbol's lowest state (read first when decoded)
  // The rows: at most 2c - 2 entries for a symbol of c cells (2 for c = 1), so at most
  // twice the table size in all, stored from the table size on (a row's first index,
  // counted from its start, is at most the table size).
  uint16_t next_state[3 * kFseMaxTableSize];
  unsigned table_log;

  FseEncodeTable() = default;
  FseEncodeTable(const FseEncodeTable&) = delete;
  FseEncodeTable& operator=(const FseEncodeTable&) = delete;
};

void build_fse_encode_table(FseEncodeTable& table, const FseNorm& norm);

}  // namespace orlex
