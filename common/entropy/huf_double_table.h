// Double-symbol decoding table of the Huffman decoder: up to two symbols a lookup.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace orlex {

// Double-symbol decoding table from the single-symbol table t1 (max_bits bits): the
// entry of each max_bits-bit index holds the first code's symbol and, when the next
// code lies wholly within the index, the second one. Entry bytes: symbol 1, symbol 2
// (0 when absent), bits of the codes it holds, number of symbols (1 or 2).
// t2 has room for 1 << max_bits entries. build_double_table fills runs of entries;
// the reference goes entry by entry.
void build_double_table(uint32_t* t2, const uint16_t* t1, unsigned max_bits);
void build_double_table_reference(uint32_t* t2, const uint16_t* t1, unsigned max_bits);

}  // namespace orlex
