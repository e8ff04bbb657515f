// Residual analysis of the encoder: the byte planes, their counts and the low plane's estimate.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/entropy/histogram.h"
#include "common/format/format.h"

namespace orlex {

// The byte planes of one channel's residuals, for the largest frame; owned by the
// caller's slot.
struct ResidualScratch {
  uint8_t high[kMaxFramePairs];
  uint8_t low[kMaxFramePairs];
};

// Estimated entropy of data[0 .. count-1] in bits per byte, by a quadratic stand-in for
// log2 in a fixed summation order (the low-plane coder choice depends on its exact
// value). count 0 gives NaN.
double estimate_entropy(const uint8_t* data, uint32_t count);

// The same estimate from the byte counts of those count bytes (counts[0..255]): the
// same value bit for bit, so that the plane's counts serve both the estimate and the
// section coder.
double estimate_entropy_from_counts(const uint32_t* counts, uint32_t count);
// Its portable loop, and the AVX2 one that gives the same value bit for bit (taken
// when avx2_bmi2_fma_paths_on(), cpu_paths.h).
double estimate_entropy_from_counts_portable(const uint32_t* counts, uint32_t count);
double estimate_entropy_from_counts_avx2(const uint32_t* counts, uint32_t count);

// Counts of the n bytes of src, all of them below `limit` (a power of two, at most
// 256), as count_bytes gives them. The high plane of a width w (9 .. 16) holds values
// below 2^(w - 8); for a few values the AVX2 path counts each value's matches 32
// bytes at a time instead of a counter update a byte. Takes that path when
// avx2_bmi2_fma_paths_on() (cpu_paths.h).
HistogramSummary count_small_bytes(uint32_t* counts, const uint8_t* src, uint32_t n,
                                   unsigned limit);
HistogramSummary count_small_bytes_portable(uint32_t* counts, const uint8_t* src, uint32_t n,
                                            unsigned limit);  // count_bytes
HistogramSummary count_small_bytes_avx2(uint32_t* counts, const uint8_t* src, uint32_t n,
                                        unsigned limit);

// The plane split, one pass over the residuals r[0..n): the zigzag code of each,
// saturated at kEscapeCode, split into the high byte plane (bits 8 .. 15) and the low
// one; returns the largest code (unsaturated). Up to 65535 the planes hold the codes'
// bytes, what every class of width 16 and below stores; codes from 65535 up leave the
// escape mark 0xFF/0xFF, which no smaller code forms. Takes the AVX2 loop when
// avx2_bmi2_fma_paths_on() (cpu_paths.h); the portable loop gives the same bytes.
uint32_t split_codes(const int32_t* r, uint32_t n, uint8_t* high, uint8_t* low);
uint32_t split_codes_portable(const int32_t* r, uint32_t n, uint8_t* high, uint8_t* low);
uint32_t split_codes_avx2(const int32_t* r, uint32_t n, uint8_t* high, uint8_t* low);

// The residuals r[0..n) of fast mode's two taps a[0], a[1] over e[0..n) (coefficients
// that allow_regrouping: every product and sum exact), and their codes split as
// split_codes splits them; returns the largest code. The reference is
// compute_lpc_residuals_regrouped_portable and then split_codes_portable; the vector loops
// make both in one pass, the codes from the residuals still in registers, four residuals
// at a time in AVX2 and eight in AVX-512. Takes the widest that avx2_bmi2_fma_paths_on()
// and avx512_paths_on() (cpu_paths.h) allow.
uint32_t order2_residual_codes(const int32_t* e, uint32_t n, const double* a, int32_t* r,
                               uint8_t* high, uint8_t* low);
uint32_t order2_residual_codes_portable(const int32_t* e, uint32_t n, const double* a, int32_t* r,
                                        uint8_t* high, uint8_t* low);
uint32_t order2_residual_codes_avx2(const int32_t* e, uint32_t n, const double* a, int32_t* r,
                                    uint8_t* high, uint8_t* low);
uint32_t order2_residual_codes_avx512(const int32_t* e, uint32_t n, const double* a, int32_t* r,
                                      uint8_t* high, uint8_t* low);

// Entropy estimate below which a two-plane low plane is coded as an FSE section.
inline constexpr double kEntropyThreshold = 2.0;

}  // namespace orlex
