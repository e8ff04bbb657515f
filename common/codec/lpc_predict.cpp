// LPC arithmetic of both programs: the nested sum of Q and its portable exact regroupings.
//
// BIT-EXACT: every result of this file is part of the file format. The sums of Q keep
// the nested grouping of predict_normal, except in the paths guarded by
// allows_regrouping and a range check on the values, where every product and partial
// sum is provably exact and any grouping gives the same Q. Never let the compiler
// contract a*b+c into FMA (the build passes -ffp-contract=off), never build this with
// fast-math, and never on x87.
// SPDX-License-Identifier: MIT
#include "common/codec/lpc_predict.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "common/codec/cpu_paths.h"
#include "common/codec/frame_math.h"  // wrap_add, wrap_sub
#include "common/codec/lpc_predict_x86.h"

static_assert(FLT_EVAL_METHOD == 0,
              "the prediction needs double arithmetic without excess precision");
#if defined(__FAST_MATH__)
#error "lpc_predict.cpp must not be built with fast-math"
#endif

namespace orlex {

float half_to_float(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1Fu;
  uint32_t fraction = h & 0x3FFu;
  uint32_t bits;
  if (exponent == 31) {
    bits = sign | 0x7F800000u | (fraction << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (fraction << 13);
  } else if (fraction == 0) {
    bits = sign;
  } else {
    // Subnormal f * 2^-24: normalise so that bit 10 is set.
    uint32_t k = 0;
    while ((fraction & 0x400u) == 0) {
      fraction <<= 1;
      ++k;
    }
    bits = sign | ((113 - k) << 23) | ((fraction & 0x3FFu) << 13);
  }
  return std::bit_cast<float>(bits);
}

void load_lpc_coefficients(const uint16_t* h, uint32_t order, double* a) {
  for (uint32_t k = 0; k < order; ++k) a[k] = static_cast<double>(half_to_float(h[k]));
}

int32_t truncate_prediction(double q) {
  // The range test is false for NaN as well.
  if (q >= -2147483648.0 && q < 2147483648.0) return static_cast<int32_t>(q);
  return INT32_MIN;
}

namespace {

// Q(i) with the format's grouping, as (-a0 * e(i-1)) - tail(i): the tail holds every
// term but the first. `p` points at e(i); p[-k] is e(i-k).
inline double tail_fast(const double* a, const int32_t* p) {
  return a[1] * static_cast<double>(p[-2]);
}

inline double tail_normal(const double* a, const int32_t* p) {
  const double e2 = p[-2], e3 = p[-3], e4 = p[-4];
  const double e5 = p[-5], e6 = p[-6], e7 = p[-7], e8 = p[-8];
  return ((a[1] * e2 + a[2] * e3) + (a[3] * e4 + a[4] * e5)) +
         ((a[5] * e6 + a[6] * e7) + a[7] * e8);
}

// neg_a0 is -a0 (its sign flipped, so neg_a0 * e1 equals -(a0 * e1) exactly).
inline double combine(double neg_a0, int32_t e1, double tail) {
  return (neg_a0 * static_cast<double>(e1)) - tail;
}

inline double predict_fast(const double* a, const int32_t* p) {
  return combine(-a[0], p[-1], tail_fast(a, p));
}

inline double predict_normal(const double* a, const int32_t* p) {
  return combine(-a[0], p[-1], tail_normal(a, p));
}

// The synthesis of one channel, step i: the tail is read back from v, but the newest
// value e(i-1) comes in a register (`last`), which keeps the store of the previous step
// off the chain from one sample to the next.
template <bool Fast>
inline int32_t restore_step(int32_t* v, uint32_t i, const double* a, double neg_a0, int32_t last) {
  const double tail = Fast ? tail_fast(a, v + i) : tail_normal(a, v + i);
  const int32_t e = wrap_add(v[i], truncate_prediction(combine(neg_a0, last, tail)));
  v[i] = e;
  return e;
}

// Restores v[from .. n-1] of both channels with the format's double arithmetic.
template <bool Fast>
void restore_pair_from(int32_t* v0, const double* a0, int32_t* v1, const double* a1, uint32_t from,
                       uint32_t n) {
  if (from >= n) return;
  const double neg0 = -a0[0], neg1 = -a1[0];
  int32_t last0 = v0[from - 1], last1 = v1[from - 1];
  for (uint32_t i = from; i < n; ++i) {
    last0 = restore_step<Fast>(v0, i, a0, neg0, last0);
    last1 = restore_step<Fast>(v1, i, a1, neg1, last1);
  }
}

constexpr double kScale24 = 16777216.0;  // 2^24: every finite binary16 is a multiple of 2^-24

// The same step when Q is known to be exact: every partial sum is then exact, so any
// grouping gives Q, and Q * 2^24 is an integer below 2^53; T(Q) is that integer
// divided by 2^24 toward zero. The two newest taps are integer products (scaled[k] =
// a[k] * 2^24, exact) so that the chain from one sample to the next is short; the
// older taps (normal mode) are summed in double, where they are exact as well.
template <bool Fast>
inline int32_t restore_step_exact(int32_t* v, uint32_t i, const double* a, const int64_t* scaled,
                                  int32_t e1, int32_t e2) {
  int64_t q = -(scaled[0] * e1) - scaled[1] * e2;
  if (!Fast) {
    const int32_t* const p = v + i;
    const double older = ((a[2] * p[-3] + a[3] * p[-4]) + (a[4] * p[-5] + a[5] * p[-6])) +
                         (a[6] * p[-7] + a[7] * static_cast<double>(p[-8]));
    q -= static_cast<int64_t>(older * kScale24);
  }
  const int64_t toward_zero = (q + ((q >> 63) & ((int64_t{1} << 24) - 1))) >> 24;
  const int32_t e = wrap_add(v[i], static_cast<int32_t>(toward_zero));
  v[i] = e;
  return e;
}

// Both channels while their predictions are provably exact, then the double loop from
// the first sample where that can no longer be shown. Same values as restore_lpc.
template <bool Fast>
void restore_pair(int32_t* v0, const double* a0, int32_t* v1, const double* a1, uint32_t n) {
  constexpr uint32_t order = Fast ? 2 : 8;
  if (n <= order) return;
  const Mode mode = Fast ? Mode::fast : Mode::normal;
  bool exact = allows_regrouping(a0, mode) && allows_regrouping(a1, mode);
  for (uint32_t k = 0; k < order && exact; ++k)
    exact = within_exact_range(v0[k]) && within_exact_range(v1[k]);
  uint32_t i = order;
#if ORLEX_X86_64
  if (exact && avx2_bmi2_fma_paths_on()) {
    int32_t* const v[4] = {v0, v1, v0, v1};
    const double* const a[4] = {a0, a1, a0, a1};
    i = restore_lanes_avx2(v, a, n, mode, 2);
    exact = false;
  }
  // Without AVX2, fast mode has two taps: there the integer loop's shorter chain wins;
  // normal mode's eight taps make the work, not the chain, the limit.
  if (!Fast && exact && sse41_paths_on()) {
    i = restore_pair_sse41(v0, a0, v1, a1, n);
    exact = false;
  }
#endif
  if (exact) {
    const int64_t s0[2] = {static_cast<int64_t>(a0[0] * kScale24),
                           static_cast<int64_t>(a0[1] * kScale24)};
    const int64_t s1[2] = {static_cast<int64_t>(a1[0] * kScale24),
                           static_cast<int64_t>(a1[1] * kScale24)};
    int32_t x1 = v0[order - 1], x2 = v0[order - 2];  // e(i-1), e(i-2) of channel 0
    int32_t y1 = v1[order - 1], y2 = v1[order - 2];  // and of channel 1
    while (i < n) {
      const int32_t x = restore_step_exact<Fast>(v0, i, a0, s0, x1, x2);
      const int32_t y = restore_step_exact<Fast>(v1, i, a1, s1, y1, y2);
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      ++i;
      if (!within_exact_range(x) || !within_exact_range(y)) break;
    }
  }
  restore_pair_from<Fast>(v0, a0, v1, a1, i, n);
}

// Whether the lanes may start on `channels` channels: a frame past the mode's order, every
// channel's coefficients allowing regrouping and its first `order` values in range.
template <bool Fast>
bool lanes_start_exact(int32_t* const* v, const double* const* a, int channels, uint32_t n) {
  constexpr uint32_t order = Fast ? 2 : 8;
  const Mode mode = Fast ? Mode::fast : Mode::normal;
  bool exact = n > order;
  for (int c = 0; c < channels && exact; ++c) {
    exact = allows_regrouping(a[c], mode);
    for (uint32_t k = 0; k < order && exact; ++k) exact = within_exact_range(v[c][k]);
  }
  return exact;
}

// Both channels of two frames: in four lanes while all four are provably exact.
template <bool Fast>
void restore_quad(int32_t* const* v, const double* const* a, uint32_t n) {
#if ORLEX_X86_64
  if (avx2_bmi2_fma_paths_on() && lanes_start_exact<Fast>(v, a, 4, n)) {
    const uint32_t i = restore_lanes_avx2(v, a, n, Fast ? Mode::fast : Mode::normal, 4);
    restore_pair_from<Fast>(v[0], a[0], v[1], a[1], i, n);
    restore_pair_from<Fast>(v[2], a[2], v[3], a[3], i, n);
    return;
  }
#endif
  restore_pair<Fast>(v[0], a[0], v[1], a[1], n);
  restore_pair<Fast>(v[2], a[2], v[3], a[3], n);
}

// The channels of four frames: in eight lanes while all eight are provably exact.
template <bool Fast>
void restore_octet(int32_t* const* v, const double* const* a, uint32_t n) {
#if ORLEX_X86_64
  if (avx512_paths_on() && lanes_start_exact<Fast>(v, a, 8, n)) {
    const uint32_t i = restore_lanes_avx512(v, a, n, Fast ? Mode::fast : Mode::normal);
    for (int c = 0; c < 8; c += 2) restore_pair_from<Fast>(v[c], a[c], v[c + 1], a[c + 1], i, n);
    return;
  }
#endif
  restore_quad<Fast>(v, a, n);
  restore_quad<Fast>(v + 4, a + 4, n);
}

}  // namespace

double predict_lpc(const double* a, Mode mode, const int32_t* e, uint32_t i) {
  return mode == Mode::fast ? predict_fast(a, e + i) : predict_normal(a, e + i);
}

void compute_lpc_residuals(const int32_t* e, uint32_t n, const double* a, Mode mode, int32_t* r) {
  const uint32_t order = lpc_order(mode);
  const uint32_t head = n < order ? n : order;
  for (uint32_t i = 0; i < head; ++i) r[i] = e[i];
  if (mode == Mode::fast) {
    for (uint32_t i = order; i < n; ++i)
      r[i] = wrap_sub(e[i], truncate_prediction(predict_fast(a, e + i)));
  } else {
    for (uint32_t i = order; i < n; ++i)
      r[i] = wrap_sub(e[i], truncate_prediction(predict_normal(a, e + i)));
  }
}

bool allows_regrouping(const double* a, Mode mode) {
  double sum = 0.0;
  for (uint32_t k = 0; k < lpc_order(mode); ++k) sum += std::fabs(a[k]);
  return sum < 2048.0;  // false for NaN and infinity
}

void compute_lpc_residuals_regrouped_portable(const int32_t* e, uint32_t n, const double* a,
                                              Mode mode, int32_t* r) {
  const uint32_t order = lpc_order(mode);
  const uint32_t head = n < order ? n : order;
  for (uint32_t i = 0; i < head; ++i) r[i] = e[i];
  // Exact under the preconditions, so the taps are summed one after the other
  // instead of in the nested grouping of predict_normal:
  //   q(i) = 0 - a0*e(i-1) - a1*e(i-2) - ... - a(P-1)*e(i-P)
  for (uint32_t i = order; i < n; ++i) {
    double q = 0.0;
    for (uint32_t k = 0; k < order; ++k) q = q - a[k] * static_cast<double>(e[i - 1 - k]);
    // |q| < 2^29: the plain conversion truncates toward zero and cannot overflow.
    r[i] = wrap_sub(e[i], static_cast<int32_t>(q));
  }
}

// Scalar, the sequential sum is no faster than the nested one: the portable form is the
// exact loop.
ORLEX_DISPATCH(void, compute_lpc_residuals_regrouped, compute_lpc_residuals,
               (const int32_t* e, uint32_t n, const double* a, Mode mode, int32_t* r),
               (e, n, a, mode, r))

void restore_lpc(int32_t* v, uint32_t n, const double* a, Mode mode) {
  const uint32_t order = lpc_order(mode);
  if (mode == Mode::fast) {
    for (uint32_t i = order; i < n; ++i)
      v[i] = wrap_add(v[i], truncate_prediction(predict_fast(a, v + i)));
  } else {
    for (uint32_t i = order; i < n; ++i)
      v[i] = wrap_add(v[i], truncate_prediction(predict_normal(a, v + i)));
  }
}

void restore_lpc_pair(int32_t* v0, const double* a0, int32_t* v1, const double* a1, uint32_t n,
                      Mode mode) {
  // Each channel is a strict recursion in i; the two are independent, so one loop
  // carries both and their latencies overlap.
  if (mode == Mode::fast) return restore_pair<true>(v0, a0, v1, a1, n);
  restore_pair<false>(v0, a0, v1, a1, n);
}

void restore_lpc_quad(int32_t* const v[4], const double* const a[4], uint32_t n, Mode mode) {
  if (mode == Mode::fast) return restore_quad<true>(v, a, n);
  restore_quad<false>(v, a, n);
}

void restore_lpc_octet(int32_t* const v[8], const double* const a[8], uint32_t n, Mode mode) {
  if (mode == Mode::fast) return restore_octet<true>(v, a, n);
  restore_octet<false>(v, a, n);
}

}  // namespace orlex
