// The Huffman decoder's choice of decoding table: whether the double-symbol table pays.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/entropy/huf_table.h"

namespace orlex {

// Expected symbols a double-table lookup yields over the single-symbol table t1
// (max_bits bits, 1..kHufMaxBitsRead): 1 + the chance, under the code's own
// distribution (a code of l bits has probability 2^-l), that the second code fits
// behind the first. Taken from the table's entries of each code length.
double symbols_per_lookup(const HufDecodeTable& t1);

// Whether decoding n symbols with the double-symbol table, its building included,
// is expected to take less time than with the single-symbol table t1.
bool double_table_pays(const HufDecodeTable& t1, size_t n);

}  // namespace orlex
