// Shared LPC arithmetic: binary16 coefficients, the prediction Q and its truncation T.
//
// This is the only floating point of the coded path. Encoder and decoder must compute
// every prediction bit for bit alike: IEEE double, round to nearest even, no fused
// multiply-add, no wider intermediates, and the sum grouped exactly as written in
// lpc_predict.cpp. All of it stays in that one translation unit.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/format/format.h"

namespace orlex {

// Exact IEEE binary16 -> binary32 conversion (subnormals, infinities and NaNs included).
float half_to_float(uint16_t h);

// a[0 .. order-1] = half_to_float(h[k]) widened to double (both steps exact).
void load_lpc_coefficients(const uint16_t* h, uint32_t order, double* a);

// T: truncation toward zero to int32; NaN and values outside the int32 range give INT32_MIN.
int32_t truncate_prediction(double q);

// Q(i) for the mode's order P = lpc_order(mode), from e[i-1] .. e[i-P] (needs i >= P).
//   IN a[0 .. P-1], e[i-P .. i-1]
double predict_lpc(const double* a, Mode mode, const int32_t* e, uint32_t i);

// Encoder residuals with the exact grouping: r(i) = e(i) for i < min(P, n),
// r(i) = e(i) - T(Q(i)) for P <= i < n (32-bit wrap). Any coefficients.
//   IN e[0 .. n-1], a[0 .. P-1]   OUT r[0 .. n-1] (r must not alias e)
void compute_lpc_residuals(const int32_t* e, uint32_t n, const double* a, Mode mode, int32_t* r);

// True when |a0| + ... + |a(P-1)| < 2048: then, for |e| < 2^18, every product and
// partial sum of Q is exact and any grouping of the sum gives the same Q.
bool allows_regrouping(const double* a, Mode mode);

// The same residuals as compute_lpc_residuals, the taps summed one after the other
// (which vectorises across samples). Preconditions: allows_regrouping(a, mode) and
// |e(i)| < 2^18 for all i. The portable loop is the clear reference; the AVX2 loop
// (lpc_predict_x86.cpp) does the same four samples at a time and is checked bit for bit
// against it.
void compute_lpc_residuals_regrouped_portable(const int32_t* e, uint32_t n, const double* a,
                                              Mode mode, int32_t* r);
void compute_lpc_residuals_regrouped_avx2(const int32_t* e, uint32_t n, const double* a, Mode mode,
                                          int32_t* r);
// Takes the AVX2 loop when avx2_bmi2_fma_paths_on() (cpu_paths.h), else the exact loop,
// which is as fast as any scalar order.
void compute_lpc_residuals_regrouped(const int32_t* e, uint32_t n, const double* a, Mode mode,
                                     int32_t* r);

// Decoder synthesis, in place: v[0 .. n-1] holds r on entry and e on return;
// e(i) = r(i) + T(Q(i)) in increasing i, each Q from the values already restored.
void restore_lpc(int32_t* v, uint32_t n, const double* a, Mode mode);

// The two channels of a frame at once; the same result as restore_lpc on each (which
// stays the reference). While the coefficients allow regrouping and every value is
// below 2^18 in magnitude, the sums are exact in any grouping; then, by cpu_paths.h:
// with the AVX2 forms on, both modes take the four-lane loop of restore_lpc_quad, each
// channel twice; with SSE4.1 only, normal mode runs both channels in the two lanes of a
// vector; otherwise (fast mode, or the portable cap) a scalar integer form of the same
// sums. The vector forms are in lpc_predict_x86.cpp.
void restore_lpc_pair(int32_t* v0, const double* a0, int32_t* v1, const double* a1, uint32_t n,
                      Mode mode);

// The two channels of two frames of n pairs each at once (v[0], v[1] the first frame's,
// v[2], v[3] the second's, each with its coefficients a[c]); the same result as
// restore_lpc on each. With the AVX2 forms on (cpu_paths.h) and all four exact as
// above, the four channels run in the four lanes of one vector; otherwise it is
// restore_lpc_pair on each frame.
void restore_lpc_quad(int32_t* const v[4], const double* const a[4], uint32_t n, Mode mode);

// The channels of four frames of n pairs each at once (v[2f], v[2f + 1] the f-th frame's);
// the same result as restore_lpc on each. With the AVX-512 forms on (cpu_paths.h) and all
// eight exact as above, the eight channels run in the eight lanes of one vector;
// otherwise it is restore_lpc_quad on the first two frames and on the last two.
void restore_lpc_octet(int32_t* const v[8], const double* const a[8], uint32_t n, Mode mode);

}  // namespace orlex
