// Huffman compression below HUF_compress: the jump table and the four streams.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/huf_table.h"

namespace orlex {

// Writes the jump table and the four streams of src[0..n) (n >= 12) with `codes`
// into dst[0..capacity). Returns their size, or 0 when they do not fit the capacity
// or a stream's size does not fit its u16 jump table entry.
size_t encode_huf_streams(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                          const HufCode* codes);

}  // namespace orlex
