// FSE block coder over byte symbols: payload = FSE table description + two-state bitstream.
// FSE_compress is defined in fse_compress.cpp, FSE_decompress in fse_decompress.cpp.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/entropy/histogram.h"

namespace orlex {

// The loops the coders take: the portable ones, or those built for BMI2 (one-cycle
// variable shifts, bzhi), which write the same bytes. The CPU switch sits above this
// library: callers pass what it says, and bmi2 only on a CPU that has it.
enum class CoderPath : uint8_t { portable, bmi2 };

// Results above kMaxResult are errors (the values -1 .. -8 taken as size_t).
inline constexpr size_t kEntropyErrorGeneric = static_cast<size_t>(-1);
inline constexpr size_t kEntropyErrorCorrupt = static_cast<size_t>(-2);   // malformed payload
inline constexpr size_t kEntropyErrorTooSmall = static_cast<size_t>(-3);  // dst capacity
inline constexpr size_t kEntropyErrorTooLarge = static_cast<size_t>(-4);  // input size limit
inline constexpr size_t kEntropyErrorTableLog = static_cast<size_t>(-5);  // description form
inline constexpr size_t kEntropyMaxResult = static_cast<size_t>(-9);

inline bool FSE_isError(size_t r) {
  return r > kEntropyMaxResult;
}

// Capacity FSE_compress needs for n input bytes: n + n/128 + 524.
constexpr size_t FSE_compressBound(size_t n) {
  return n + n / 128 + 524;
}

// Compresses src[0..n) into dst[0..capacity). Result:
//   0   not compressible (the caller stores the bytes raw), nothing meaningful written;
//   1   all n bytes equal (n >= 2), nothing written;
//   >=2 payload size in bytes, always less than n - 1.
// A payload that does not fit in capacity (below FSE_compressBound(n)) is reported
// as 0 too; FSE_compress never returns an error.
// Working memory is on the caller's stack; no state is kept between calls.
size_t FSE_compress(void* dst, size_t capacity, const void* src, size_t n);

// FSE_compress of src[0..n) whose counts are known: counts[0..255] and h as count_bytes
// gives them for these n bytes. The same result and bytes as FSE_compress, without
// counting again, in the loops of `path`.
size_t FSE_compress_counted(void* dst, size_t capacity, const void* src, size_t n,
                            const uint32_t* counts, const HistogramSummary& h, CoderPath path);

// Decodes the payload src[0..size) into dst[0..capacity). Returns the number of
// bytes decoded, or an error for a malformed payload or one that decodes to more
// than capacity bytes. Never reads outside src[0..size) nor writes outside
// dst[0..capacity).
size_t FSE_decompress(void* dst, size_t capacity, const void* src, size_t size);

}  // namespace orlex
