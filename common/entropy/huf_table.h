// Huffman tables: length-limited code lengths, weights, the tree description and the decoding
// table.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlex {

inline constexpr unsigned kHufMaxBitsWrite = 11;  // longest code the encoder makes
inline constexpr unsigned kHufMaxBitsRead = 12;   // longest code the decoder accepts
inline constexpr unsigned kHufMaxWeightLog = 6;   // accuracy log of FSE-compressed weights
inline constexpr unsigned kHufMaxDirectWeights = 128;
inline constexpr uint8_t kHufDirectHeader = 127;  // header byte = 127 + number of weights
inline constexpr unsigned kHufMaxWeights = 255;   // weights of symbols 0..254; 255's is implied
inline constexpr size_t kHufJumpTableSize = 6;
inline constexpr size_t kHufMinFourStreamInput = 12;  // smaller planes never get a 4-stream payload

// Optimal prefix code lengths (at most `limit` bits) for counts[0..max_symbol], at
// least two of them non-zero: lengths[s] = 0 for absent symbols. Returns the longest.
// A linear-time Huffman construction on the sorted counts; when that code is deeper
// than the limit, it is repaired to fit, and package-merge runs only when the repaired
// code may cost more than 1/kHufLengthSlack above the optimum. (On audio planes the
// repair lands within a few hundredths of a percent of package-merge, which is itself
// up to 0.3 % above the unlimited code on 24576-byte planes.)
inline constexpr uint64_t kHufLengthSlack = 100;
unsigned build_code_lengths(uint8_t* lengths, const uint32_t* counts, unsigned max_symbol,
                            unsigned limit);
// The same by package-merge alone, whatever the unlimited code's depth: the reference
// build_code_lengths is checked against (same total coded size), and its fallback.
unsigned build_code_lengths_package_merge(uint8_t* lengths, const uint32_t* counts,
                                          unsigned max_symbol, unsigned limit);

// The symbols present in counts[0..max_symbol] as keys count << 8 | symbol into
// keys[0..k), ascending (by count, then symbol), and lengths[0..max_symbol] cleared.
// Returns k. Each key is unique, so the order is the one any sort gives.
unsigned sorted_leaves(uint64_t* keys, uint8_t* lengths, const uint32_t* counts,
                       unsigned max_symbol);

// Code of a symbol: its nbits low bits, read most significant first.
struct HufCode {
  uint16_t code;
  uint8_t nbits;
};

// Canonical codes from lengths[0..max_symbol] (longest max_bits): symbols sorted by
// weight then value get ascending codes from the lowest weight.
void assign_codes(HufCode* codes, const uint8_t* lengths, unsigned max_symbol, unsigned max_bits);

// Writes the tree description of lengths[0..max_symbol] (longest max_bits) into
// dst[0..capacity): the smaller of FSE-compressed and direct 4-bit weights. Returns
// its size, or an error (kEntropyErrorTableLog) when neither form holds the weights.
size_t write_tree_description(uint8_t* dst, size_t capacity, const uint8_t* lengths,
                              unsigned max_symbol, unsigned max_bits);

// Decoding table: entry = symbol | nbits << 8, indexed by the next max_bits bits; and
// the number of entries of each code length (0 for lengths no code has).
struct HufDecodeTable {
  uint16_t entry[1u << kHufMaxBitsRead];
  unsigned max_bits;
  uint32_t entries_of_length[kHufMaxBitsRead + 1];
};

// Reads a tree description from src[0..size) and builds the decoding table.
// Returns the bytes the description takes, or an error for a malformed one.
size_t read_tree_description(HufDecodeTable& table, const uint8_t* src, size_t size);

}  // namespace orlex
