// FSE decompression below FSE_decompress: the two-state stream, and the whole payload.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/entropy/fse_table.h"

namespace orlex {

// Decodes a two-state FSE bitstream src[0..size) into dst[0..capacity) with a built
// table. Returns the number of symbols, or an error (truncated initial states, more
// symbols than capacity).
size_t decode_fse_stream(uint8_t* dst, size_t capacity, const uint8_t* src, size_t size,
                         const FseDecodeTable& table);

// Decodes a full FSE payload with accuracy log at most max_log into dst[0..capacity).
size_t decompress_fse_payload(uint8_t* dst, size_t capacity, const uint8_t* src, size_t size,
                              unsigned max_log);

}  // namespace orlex
