// LPC analysis of the encoder: autocorrelation, Levinson-Durbin, binary16 quantisation, residuals.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/codec/output_cursor.h"
#include "common/format/format.h"

namespace orlex {

// Fits an order-`order` predictor (order 1 .. kMaxLpcOrder) to e by the autocorrelation
// method and the Levinson-Durbin recursion, in double precision in a fixed operation
// order, so that every encoder computes the same coefficients. Degenerate input can give
// infinite or NaN coefficients; nothing is refused.
//   IN  e[0 .. n-1], |e(i)| < 2^18 (fixed-predictor output of 16-bit stereo)
//   OUT c[0 .. order-1]: the residual of the fitted filter is e(i) + c0 e(i-1) + ...
void compute_lpc(const int32_t* e, uint32_t n, uint32_t order, double* c);

// Autocorrelation R[0 .. order] of e[0 .. n-1] (R[k] = 0 for k >= n, |e(i)| < 2^18,
// n <= kMaxFramePairs); exact integers, so every summation order gives the same values.
// The portable loop sums in 64-bit integers; the AVX2 loop sums doubles four samples at
// a time (each partial sum an integer below 2^53) and is checked against it.
// compute_autocorrelation takes the AVX2 loop when avx2_paths_on() (cpu_paths.h).
void compute_autocorrelation(const int32_t* e, uint32_t n, uint32_t order, double* r);
void compute_autocorrelation_portable(const int32_t* e, uint32_t n, uint32_t order, double* r);
void compute_autocorrelation_avx2(const int32_t* e, uint32_t n, uint32_t order, double* r);

// Truncating binary32 -> binary16 conversion: the fraction is cut, never rounded;
// |f| >= 65536 gives infinity, |f| < 2^-14 a truncated subnormal (or signed zero).
uint16_t float_to_half(float f);

// The LPC stage of a channel stream, for the mode's order P: fits the coefficients,
// appends the 2P-byte coefficient field at out.cursor, and computes the residuals
// with the coefficients as read back (r(i) = e(i) for i < P).
//   IN  e[0 .. n-1] (|e(i)| < 2^18)   OUT r[0 .. n-1] (must not alias e); 2P bytes at out
void apply_lpc(const int32_t* e, uint32_t n, Mode mode, OutputCursor& out, int32_t* r);

}  // namespace orlex
