// Huffman decompression with a chosen decoding table, for the tests and benchmarks of both tables.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace orlex {

// Decoding tables of HUF_decompress: one symbol a lookup, or up to two symbols a
// lookup (worth its building on long planes of short codes). Both decode the same
// payloads to the same bytes; `automatic` picks by the expected gain.
enum class HufTablePath { automatic, single_symbol, double_symbol };

// HUF_decompress (huf.h) with the table chosen by `path`.
size_t decompress_huf_payload(void* dst, size_t n, const void* src, size_t size, HufTablePath path);

}  // namespace orlex
