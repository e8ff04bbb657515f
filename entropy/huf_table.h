// Huffman tables: length-limited code lengths, weights, the tree description and the decoding
// table.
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

// Code of a symbol: its nbits low bits, read most significant first.
struct HufCode {
  uint16_t code;
  uint8_t nbits;
};

// Canonical codes from lengths[0..max_symbol] (longest max_bits): symbols sorted by
// weight then value get ascending codes from the lowest weight.
void assign_codes(HufCode* codes, const uint8_t* lengths, unsigned max_symbol, unsigned max_bits);

// Writes the jump table and the four streams of src[0..n) (n >= 12) with `codes`
// into dst[0..capacity). Returns their size, or 0 when they do not fit the capacity
// or a stream's size does not fit its u16 jump table entry.
size_t encode_huf_streams(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                          const HufCode* codes);

// Writes the tree description of lengths[0..max_symbol] (longest max_bits) into
// dst[0..capacity): the smaller of FSE-compressed and direct 4-bit weights. Returns
// its size, or an error (kEntropyErrorTableLog) when neither form holds the weights.
size_t write_tree_description(uint8_t* dst, size_t capacity, const uint8_t* lengths,
                              unsigned max_symbol, unsigned max_bits);

// Decoding table: entry = symbol | nbits << 8, indexed by the next max_bits bits.
struct HufDecodeTable {
  uint16_t entry[1u << kHufMaxBitsRead];
  unsigned max_bits;
};

// Reads a tree description from src[0..size) and builds the decoding table.
// Returns the bytes the description takes, or an error for a malformed one.
size_t read_tree_description(HufDecodeTable& table, const uint8_t* src, size_t size);

// Double-symbol decoding table from the single-symbol table t1 (max_bits bits): the
// entry of each max_bits-bit index holds the first code's symbol and, when the next
// code lies wholly within the index, the second one. Entry bytes: symbol 1, symbol 2
// (0 when absent), bits of the codes it holds, number of symbols (1 or 2).
// build_double_table fills runs of entries; the reference goes entry by entry.
void build_double_table(uint32_t* t2, const uint16_t* t1, unsigned max_bits);
void build_double_table_reference(uint32_t* t2, const uint16_t* t1, unsigned max_bits);

// Decoding tables of HUF_decompress: one symbol a lookup, or up to two symbols a
// lookup (worth its building on long planes of short codes). Both decode the same
// payloads to the same bytes; `automatic` picks by the expected gain.
enum class HufTablePath { automatic, single_symbol, double_symbol };

// HUF_decompress with the table chosen by `path`.
size_t decompress_huf_payload(void* dst, size_t n, const void* src, size_t size, HufTablePath path);

}  // namespace orlex
