// Huffman compression below HUF_compress: the jump table and the four streams.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/entropy/huf_table.h"

namespace orlex {

// Writes the jump table and the four streams of src[0..n) (n >= 12) with `codes`
// (codes[0..255]; those of symbols absent from src are copied but never used)
// into dst[0..capacity). Returns their size, or 0 when they do not fit the capacity
// or a stream's size does not fit its u16 jump table entry.
size_t encode_huf_streams(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                          const HufCode* codes);
// The same loop built for BMI2: the same bytes. Only for a CPU with BMI2; where the
// build is not for x86-64 it is the portable loop.
size_t encode_huf_streams_bmi2(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                               const HufCode* codes);

}  // namespace orlex
