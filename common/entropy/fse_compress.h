// FSE compression below FSE_compress: the two-state stream, and the whole payload.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/entropy/fse_table.h"

namespace orlex {

// Encodes src[0..n) (n >= 2, every symbol with a non-zero norm, table log <= 11) as a
// two-state FSE bitstream into dst[0..capacity). Returns the stream size in bytes,
// 0 when it does not fit.
size_t encode_fse_stream(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                         const FseEncodeTable& table);
// The same loop built for BMI2 (one-cycle variable shifts, bzhi): the same bytes. Only
// for a CPU with BMI2; where the build is not for x86-64 it is the portable loop.
size_t encode_fse_stream_bmi2(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                              const FseEncodeTable& table);

// Full FSE payload (description + stream) of src[0..n) with accuracy log at most
// max_log. Returns its size, or 0 when the symbols cannot be FSE coded (fewer than
// 2 symbols, a single distinct value) or the payload does not fit in capacity.
size_t compress_fse_payload(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                            unsigned max_log);

}  // namespace orlex
