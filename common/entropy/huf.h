// Huffman block coder over byte symbols: payload = tree description + four streams.
// HUF_compress is defined in huf_compress.cpp, HUF_decompress in huf_decompress.cpp.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/entropy/fse.h"

namespace orlex {

inline bool HUF_isError(size_t r) {
  return r > kEntropyMaxResult;
}

// Largest input HUF_compress accepts, in bytes.
inline constexpr size_t kHufMaxInput = 131072;

// Capacity HUF_compress needs for n input bytes: n + n/256 + 137.
constexpr size_t HUF_compressBound(size_t n) {
  return n + n / 256 + 137;
}

// Compresses src[0..n) (n <= kHufMaxInput) into dst[0..capacity). Result:
//   0   not compressible (the caller stores the bytes raw);
//   1   all n bytes equal (n = 1 included); dst[0] holds the value;
//   >=2 payload size in bytes, always less than n - 1, always four streams.
// An error when n exceeds kHufMaxInput or when the weights fit neither tree
// description form; the caller then stores the bytes raw. A payload that does not
// fit in capacity (below HUF_compressBound(n)) is reported as 0.
// Working memory is on the caller's stack; no state is kept between calls.
size_t HUF_compress(void* dst, size_t capacity, const void* src, size_t n);

// HUF_compress of src[0..n) whose counts are known: counts[0..255] and h as count_bytes
// gives them for these n bytes. The same result and bytes as HUF_compress, without
// counting again, in the loops of `path`.
size_t HUF_compress_counted(void* dst, size_t capacity, const void* src, size_t n,
                            const uint32_t* counts, const HistogramSummary& h, CoderPath path);

// Regenerates exactly n bytes into dst from the payload src[0..size):
// size == n is a plain copy, size == 1 a run of src[0], otherwise four-stream
// Huffman decoding. Returns n, or an error for a malformed payload. Never reads
// outside src[0..size) nor writes outside dst[0..n).
size_t HUF_decompress(void* dst, size_t n, const void* src, size_t size);

}  // namespace orlex
