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

// Normalises counts[0..max_symbol] (total = their sum, at least two symbols present,
// distinct symbols <= 1 << table_log) to a table of 1 << table_log cells, minimising
// the coded size sum(count * log2(cells / norm)).
void normalize_counts(FseNorm& out, const uint32_t* counts, unsigned max_symbol, size_t total,
                      unsigned table_log);

// Estimated coded size in bits of a stream with these counts under `norm`, plus the
// size of its table description.
double estimate_fse_bits(const FseNorm& norm, const uint32_t* counts);

// Chooses the accuracy log (min_log..max_log) with the smallest estimated payload and
// normalises for it.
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

// Decoding table row: the state's symbol, and the next state = baseline + nbits bits.
struct FseDecodeEntry {
  uint16_t baseline;
  uint8_t symbol;
  uint8_t nbits;
};

// Builds the 1 << norm.table_log rows of the decoding table from a valid `norm`.
void build_fse_decode_table(FseDecodeEntry* table, const FseNorm& norm);

// Encoding table: states live in [table size, 2 * table size).
struct FseEncodeTable {
  uint16_t next_state[kFseMaxTableSize];  // by symbol start + rank of the state
  struct Symbol {
    int32_t find_state;    // offset into next_state: start of the symbol - its cell count
    uint32_t delta_bits;   // bits to write = (state + delta_bits) >> 16
    uint32_t first_state;  // the symbol's lowest state (it reads the most bits when decoded)
  } symbol[kFseAlphabetSize];
  unsigned table_log;
};

void build_fse_encode_table(FseEncodeTable& table, const FseNorm& norm);

}  // namespace orlex
