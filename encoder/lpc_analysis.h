// LPC analysis of the encoder: autocorrelation, Levinson-Durbin, binary16 quantisation, residuals.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/format/format.h"

namespace orlex {

// Fits an order-`order` predictor (order 1 .. kMaxLpcOrder) to e by the autocorrelation
// method and the Levinson-Durbin recursion, in double precision in a fixed operation
// order, so that every encoder computes the same coefficients. Degenerate input can give
// infinite or NaN coefficients; nothing is refused.
//   IN  e[0 .. n-1], |e(i)| < 2^18 (fixed-predictor output of 16-bit stereo)
//   OUT c[0 .. order-1]: the residual of the fitted filter is e(i) + c0 e(i-1) + ...
void compute_lpc(const int32_t* e, uint32_t n, uint32_t order, double* c);

// The Levinson-Durbin recursion of compute_lpc on a given autocorrelation r[0 .. order]
// (bit-exact, fixed operation order); c as for compute_lpc.
void levinson_durbin(const double* r, uint32_t order, double* c);

// Autocorrelation R[0 .. order] of e[0 .. n-1] (R[k] = 0 for k >= n, |e(i)| < 2^18,
// n <= kMaxFramePairs); exact integers, so every summation order gives the same values.
// The portable loop sums in 64-bit integers; the AVX2 loop sums doubles four samples at
// a time (each partial sum an integer below 2^53) and is checked against it.
// compute_autocorrelation takes the AVX2 loop when avx2_bmi2_fma_paths_on() (cpu_paths.h).
void compute_autocorrelation(const int32_t* e, uint32_t n, uint32_t order, double* r);
void compute_autocorrelation_portable(const int32_t* e, uint32_t n, uint32_t order, double* r);
void compute_autocorrelation_avx2(const int32_t* e, uint32_t n, uint32_t order, double* r);

// Autocorrelation R[0 .. order] of the doubles y[0 .. n-1] (a windowed e; order 1 ..
// kMaxLpcOrder), in one fixed summation order that both loops follow: while
// j + 4 + order <= n, four lanes per lag (lane l takes y(j+l) y(j+l+k) for j = 0, 4, ...),
// then the remaining j one after the other into a tail; R[k] = ((l0 + l1) + (l2 + l3)) +
// tail. The AVX2 loop does the four lanes as one vector and is checked against the
// portable one bit for bit; limit_cpu_paths(CpuPaths::portable) turns it off.
void compute_windowed_autocorrelation(const double* y, uint32_t n, uint32_t order, double* r);
void compute_windowed_autocorrelation_portable(const double* y, uint32_t n, uint32_t order,
                                               double* r);
void compute_windowed_autocorrelation_avx2(const double* y, uint32_t n, uint32_t order, double* r);

// Truncating binary32 -> binary16 conversion: the fraction is cut, never rounded;
// |f| >= 65536 gives infinity, |f| < 2^-14 a truncated subnormal (or signed zero).
uint16_t float_to_half(float f);

// The binary16 coefficient field of the fitted coefficients c[0 .. order-1]: each
// narrowed to float and truncated (float_to_half), as every level quantises them.
void quantise_coefficients(const double* c, uint32_t order, uint16_t* field);

// The LPC stage of normal and fast mode, for the mode's order P: fits the coefficients
// to e (compute_lpc), quantises them into field[0 .. P-1], and computes the residuals
// with the coefficients as read back from the field (r(i) = e(i) for i < P).
//   IN  e[0 .. n-1] (|e(i)| < 2^18)   OUT field[0 .. P-1], r[0 .. n-1] (must not alias e)
void apply_lpc(const int32_t* e, uint32_t n, Mode mode, uint16_t* field, int32_t* r);

// apply_lpc, and the codes of the residuals split into high[0 .. n-1] and low[0 .. n-1]
// as split_codes splits them; returns the largest code. Fast mode's two taps take one
// pass for both where the coefficients allow (order2_residual_codes).
uint32_t apply_lpc_split(const int32_t* e, uint32_t n, Mode mode, uint16_t* field, int32_t* r,
                         uint8_t* high, uint8_t* low);

// The residuals of apply_lpc for coefficients a[0 .. P-1] as read back from a field:
// the vectorised loop when allows_regrouping(a, mode), else the exact grouping.
//   IN  e[0 .. n-1] (|e(i)| < 2^18)   OUT r[0 .. n-1] (must not alias e)
void compute_residuals(const int32_t* e, uint32_t n, const double* a, Mode mode, int32_t* r);

}  // namespace orlex
