// LPC arithmetic of both programs: the nested sum of Q, its exact regroupings and AVX2 loop.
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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORLEX_HAVE_X86 1
#endif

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

// Values for which every product and partial sum of Q is exact (with coefficients
// under the regrouping bound): |e| < 2^18.
inline bool within_exact_range(int32_t e) {
  return static_cast<uint32_t>(e) + 262143u <= 524286u;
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

#if ORLEX_HAVE_X86

// The exact steps with the two channels in the two lanes of an SSE4.1 register:
// every product and partial sum is exact, so the taps are summed
// in double in any grouping, q = a0 e(i-1) + ... = -Q, and T(Q) = -trunc(q). The
// older taps do not wait for the newest value; the chain from one sample to the
// next is a multiply, an add, a rounding and a subtraction. Restores from `order` on
// while the values stay in the exact range, like the integer loop, and returns the
// first sample it did not restore.
// Taken in normal mode without AVX2, where the eight taps make the work, not the chain,
// the limit.
template <bool Fast>
__attribute__((target("sse4.1"))) uint32_t restore_pair_lanes(int32_t* v0, const double* a0,
                                                              int32_t* v1, const double* a1,
                                                              uint32_t n) {
  constexpr uint32_t order = Fast ? 2 : 8;
  // Past values of both channels by i mod 16, each stored twice (at j and j + 16) so
  // that the last eight lie at fixed offsets below one pointer.
  constexpr uint32_t kRing = 16;
  __m128d tap[order];
  for (uint32_t k = 0; k < order; ++k) tap[k] = _mm_set_pd(a1[k], a0[k]);
  alignas(16) double ring[2 * kRing][2];
  for (uint32_t k = 0; k < order; ++k) {
    ring[k][0] = ring[k + kRing][0] = v0[k];
    ring[k][1] = ring[k + kRing][1] = v1[k];
  }
  __m128d newest = _mm_load_pd(ring[order - 1]);
  uint32_t i = order;
  while (i < n) {
    const double(*const p)[2] = ring + kRing + i % kRing;  // p[-k] holds e(i - k)
    const auto past = [&](uint32_t k) { return _mm_load_pd(p[-static_cast<int>(k)]); };
    __m128d older;
    if (Fast) {
      older = _mm_mul_pd(tap[1], past(2));
    } else {
      const __m128d p12 = _mm_add_pd(_mm_mul_pd(tap[1], past(2)), _mm_mul_pd(tap[2], past(3)));
      const __m128d p34 = _mm_add_pd(_mm_mul_pd(tap[3], past(4)), _mm_mul_pd(tap[4], past(5)));
      const __m128d p56 = _mm_add_pd(_mm_mul_pd(tap[5], past(6)), _mm_mul_pd(tap[6], past(7)));
      older = _mm_add_pd(_mm_add_pd(p12, p34), _mm_add_pd(p56, _mm_mul_pd(tap[7], past(8))));
    }
    const __m128i r = _mm_unpacklo_epi32(_mm_cvtsi32_si128(v0[i]), _mm_cvtsi32_si128(v1[i]));
    const __m128d q = _mm_add_pd(_mm_mul_pd(tap[0], newest), older);
    // The chain stays in double: r - trunc(q) is exact and, whenever the loop goes
    // on (the result is in the exact range, so the integer form did not wrap), it
    // equals e, which the integer form gives for the store.
    newest =
        _mm_sub_pd(_mm_cvtepi32_pd(r), _mm_round_pd(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    const __m128i e = _mm_sub_epi32(r, _mm_cvttpd_epi32(q));  // wraps like wrap_add
    _mm_store_pd(ring[i % kRing], newest);
    _mm_store_pd(ring[i % kRing + kRing], newest);
    const int32_t x = _mm_cvtsi128_si32(e);
    const int32_t y = _mm_cvtsi128_si32(_mm_srli_si128(e, 4));
    v0[i] = x;
    v1[i] = y;
    ++i;
    if (!within_exact_range(x) || !within_exact_range(y)) break;
  }
  return i;
}

// The exact steps with up to four channels in the four lanes of an AVX2 register
// (two frames, or one frame's two channels twice). With q = -Q and u = trunc(q), so
// that e = r - u, the two newest taps are split as a e = a r - a u:
//   q(i) = X(i) - a1 u(i-2) - a0 u(i-1),
//   X(i) = a0 r(i-1) + a1 r(i-2) + a2 e(i-3) + ... + a(P-1) e(i-P).
// X(i) waits for no value of the last two samples, so the chain from one sample to
// the next is two fused steps and a rounding (a sum of long chains of adds before).
// Every term is a multiple of 2^-24: while every r and e seen is below 2^18 in
// magnitude (and the coefficients allow regrouping), every partial sum of X and q is
// a sum of such terms below 2^29 and exact, a u is an exact product (11 by 29 bits),
// so fused or not each step gives the exact value, and u = trunc(q) is -T(Q). Four
// samples at a time, loaded and stored through a 4 x 4 transposition; a group holding
// any r or e outside the range is not stored. Lanes says how many channels are stored
// (with 2, lanes 2 and 3 repeat 0 and 1). Returns the first sample not restored (from
// `order` on).
template <bool Fast, int Lanes>
__attribute__((target("avx2,fma"))) uint32_t restore_lanes_avx2(int32_t* const* v,
                                                                const double* const* a,
                                                                uint32_t n) {
  constexpr uint32_t order = Fast ? 2 : 8;
  __m256d tap[order];
  __m256d h[order + 4];  // e(i - order) .. e(i + 3): h[order + s] is e(i + s)
  for (uint32_t k = 0; k < order; ++k) {
    tap[k] = _mm256_set_pd(a[3][k], a[2][k], a[1][k], a[0][k]);
    h[k] = _mm256_set_pd(v[3][k], v[2][k], v[1][k], v[0][k]);
  }
  // e = r below the order, so u = 0 there.
  __m256d r_prev = h[order - 1], r_prev2 = h[order - 2];  // r(i-1), r(i-2)
  __m256d u_prev = _mm256_setzero_pd(), u_prev2 = _mm256_setzero_pd();
  const __m256d limit = _mm256_set1_pd(262144.0);  // in range: |x| < 2^18
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  uint32_t i = order;
  for (; i + 4 <= n; i += 4) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[0] + i));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[1] + i));
    const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[2] + i));
    const __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[3] + i));
    const __m128i t0 = _mm_unpacklo_epi32(x0, x1), t1 = _mm_unpacklo_epi32(x2, x3);
    const __m128i t2 = _mm_unpackhi_epi32(x0, x1), t3 = _mm_unpackhi_epi32(x2, x3);
    const __m256d r[4] = {_mm256_cvtepi32_pd(_mm_unpacklo_epi64(t0, t1)),
                          _mm256_cvtepi32_pd(_mm_unpackhi_epi64(t0, t1)),
                          _mm256_cvtepi32_pd(_mm_unpacklo_epi64(t2, t3)),
                          _mm256_cvtepi32_pd(_mm_unpackhi_epi64(t2, t3))};
    __m256d* const e = h + order;
    __m256d worst = _mm256_setzero_pd();
#pragma GCC unroll 4
    for (int s = 0; s < 4; ++s) {
      const __m256d* const past = h + order + s;  // past[-m] is e(i + s - m)
      __m256d x = _mm256_fmadd_pd(tap[0], r_prev, _mm256_mul_pd(tap[1], r_prev2));
      if (!Fast) {
        const __m256d p34 =
            _mm256_add_pd(_mm256_mul_pd(tap[3], past[-4]), _mm256_mul_pd(tap[4], past[-5]));
        const __m256d p56 =
            _mm256_add_pd(_mm256_mul_pd(tap[5], past[-6]), _mm256_mul_pd(tap[6], past[-7]));
        x = _mm256_add_pd(_mm256_add_pd(x, _mm256_mul_pd(tap[7], past[-8])),
                          _mm256_add_pd(p34, p56));
        // e(i + s - 3) is the youngest value X needs: added last.
        x = _mm256_fmadd_pd(tap[2], past[-3], x);
      }
      const __m256d q = _mm256_fnmadd_pd(tap[0], u_prev, _mm256_fnmadd_pd(tap[1], u_prev2, x));
      u_prev2 = u_prev;
      u_prev = _mm256_round_pd(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      e[s] = _mm256_sub_pd(r[s], u_prev);
      r_prev2 = r_prev;
      r_prev = r[s];
      worst = _mm256_max_pd(
          worst, _mm256_max_pd(_mm256_and_pd(r[s], magnitude), _mm256_and_pd(e[s], magnitude)));
    }
    if (_mm256_movemask_pd(_mm256_cmp_pd(worst, limit, _CMP_LT_OQ)) != 0xF) break;
    // e is an exact integer in range: the conversion is the integer form's value.
    const __m128i y0 = _mm256_cvttpd_epi32(e[0]), y1 = _mm256_cvttpd_epi32(e[1]);
    const __m128i y2 = _mm256_cvttpd_epi32(e[2]), y3 = _mm256_cvttpd_epi32(e[3]);
    const __m128i w0 = _mm_unpacklo_epi32(y0, y1), w1 = _mm_unpacklo_epi32(y2, y3);
    const __m128i w2 = _mm_unpackhi_epi32(y0, y1), w3 = _mm_unpackhi_epi32(y2, y3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v[0] + i), _mm_unpacklo_epi64(w0, w1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v[1] + i), _mm_unpackhi_epi64(w0, w1));
    if (Lanes == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v[2] + i), _mm_unpacklo_epi64(w2, w3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v[3] + i), _mm_unpackhi_epi64(w2, w3));
    }
    for (uint32_t k = 0; k < order; ++k) h[k] = h[k + 4];
  }
  return i;
}

#endif

// Both channels while their predictions are provably exact, then the double loop from
// the first sample where that can no longer be shown. Same values as restore_lpc.
template <bool Fast>
void restore_pair(int32_t* v0, const double* a0, int32_t* v1, const double* a1, uint32_t n,
                  bool force_portable) {
  constexpr uint32_t order = Fast ? 2 : 8;
  if (n <= order) return;
  const Mode mode = Fast ? Mode::fast : Mode::normal;
  bool exact = allows_regrouping(a0, mode) && allows_regrouping(a1, mode);
  for (uint32_t k = 0; k < order && exact; ++k)
    exact = within_exact_range(v0[k]) && within_exact_range(v1[k]);
  uint32_t i = order;
#if ORLEX_HAVE_X86
  if (exact && !force_portable && avx2_paths_on()) {
    int32_t* const v[4] = {v0, v1, v0, v1};
    const double* const a[4] = {a0, a1, a0, a1};
    i = restore_lanes_avx2<Fast, 2>(v, a, n);
    exact = false;
  }
  // Without AVX2, fast mode has two taps: there the integer loop's shorter chain wins.
  static const bool lanes = __builtin_cpu_supports("sse4.1");  // a fact of the machine
  if (!Fast && exact && lanes && !force_portable) {
    i = restore_pair_lanes<Fast>(v0, a0, v1, a1, n);
    exact = false;
  }
#else
  (void)force_portable;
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

// Both channels of two frames: in four lanes while all four are provably exact.
template <bool Fast>
void restore_quad(int32_t* const* v, const double* const* a, uint32_t n, bool force_portable) {
  constexpr uint32_t order = Fast ? 2 : 8;
  const Mode mode = Fast ? Mode::fast : Mode::normal;
#if ORLEX_HAVE_X86
  bool exact = n > order && !force_portable && avx2_paths_on();
  for (int c = 0; c < 4 && exact; ++c) {
    exact = allows_regrouping(a[c], mode);
    for (uint32_t k = 0; k < order && exact; ++k) exact = within_exact_range(v[c][k]);
  }
  if (exact) {
    const uint32_t i = restore_lanes_avx2<Fast, 4>(v, a, n);
    restore_pair_from<Fast>(v[0], a[0], v[1], a[1], i, n);
    restore_pair_from<Fast>(v[2], a[2], v[3], a[3], i, n);
    return;
  }
#endif
  restore_pair<Fast>(v[0], a[0], v[1], a[1], n, force_portable);
  restore_pair<Fast>(v[2], a[2], v[3], a[3], n, force_portable);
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

#if ORLEX_HAVE_X86

namespace {

// Samples converted to double once, a chunk at a time, instead of once a tap.
constexpr uint32_t kResidualChunk = 512;

}  // namespace

__attribute__((target("avx2"))) void compute_lpc_residuals_regrouped_avx2(const int32_t* e,
                                                                          uint32_t n,
                                                                          const double* a,
                                                                          Mode mode, int32_t* r) {
  const uint32_t order = lpc_order(mode);
  const uint32_t head = n < order ? n : order;
  for (uint32_t i = 0; i < head; ++i) r[i] = e[i];
  __m256d coef[kMaxLpcOrder];
  for (uint32_t k = 0; k < order; ++k) coef[k] = _mm256_set1_pd(a[k]);
  // Four samples at a time, for i below `end`; separate multiply and subtract (no FMA).
  // Every product and partial sum is exact, so the even and the odd taps are summed
  // apart and then together: the same q as the portable loop, on half the chain.
  const uint32_t end = n >= order + 4 ? order + (n - order) / 4 * 4 : order;
  alignas(32) double d[kResidualChunk + kMaxLpcOrder + 4];
  for (uint32_t base = order; base < end; base += kResidualChunk) {
    const uint32_t stop = end - base < kResidualChunk ? end : base + kResidualChunk;
    // d[t] = e(base - order + t), for e(base - order) .. e(stop - 2).
    const int32_t* const from = e + base - order;
    const uint32_t needed = stop - base + order - 1;
    uint32_t t = 0;
    for (; t + 4 <= needed; t += 4)
      _mm256_store_pd(
          d + t, _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + t))));
    for (; t < needed; ++t) d[t] = static_cast<double>(from[t]);
    for (uint32_t i = base; i < stop; i += 4) {
      const double* const past = d + (i - base) + order - 1;  // e(i - 1 - k) is past[-k]
      __m256d even = _mm256_setzero_pd(), odd = _mm256_setzero_pd();
      uint32_t k = 0;
      for (; k + 2 <= order; k += 2) {
        even = _mm256_sub_pd(even, _mm256_mul_pd(coef[k], _mm256_loadu_pd(past - k)));
        odd = _mm256_sub_pd(odd, _mm256_mul_pd(coef[k + 1], _mm256_loadu_pd(past - k - 1)));
      }
      if (k < order) even = _mm256_sub_pd(even, _mm256_mul_pd(coef[k], _mm256_loadu_pd(past - k)));
      const __m128i q = _mm256_cvttpd_epi32(_mm256_add_pd(even, odd));
      const __m128i ev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), _mm_sub_epi32(ev, q));
    }
  }
  for (uint32_t i = end; i < n; ++i) {
    double q = 0.0;
    for (uint32_t k = 0; k < order; ++k) q = q - a[k] * static_cast<double>(e[i - 1 - k]);
    r[i] = wrap_sub(e[i], static_cast<int32_t>(q));
  }
}

#else

void compute_lpc_residuals_regrouped_avx2(const int32_t* e, uint32_t n, const double* a, Mode mode,
                                          int32_t* r) {
  compute_lpc_residuals_regrouped_portable(e, n, a, mode, r);
}

#endif

void compute_lpc_residuals_regrouped(const int32_t* e, uint32_t n, const double* a, Mode mode,
                                     int32_t* r) {
  if (avx2_paths_on()) return compute_lpc_residuals_regrouped_avx2(e, n, a, mode, r);
  // Scalar, the sequential sum is no faster than the nested one: take the exact loop.
  compute_lpc_residuals(e, n, a, mode, r);
}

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
                      Mode mode, bool force_portable) {
  // Each channel is a strict recursion in i; the two are independent, so one loop
  // carries both and their latencies overlap.
  if (mode == Mode::fast) return restore_pair<true>(v0, a0, v1, a1, n, force_portable);
  restore_pair<false>(v0, a0, v1, a1, n, force_portable);
}

void restore_lpc_quad(int32_t* const v[4], const double* const a[4], uint32_t n, Mode mode,
                      bool force_portable) {
  if (mode == Mode::fast) return restore_quad<true>(v, a, n, force_portable);
  restore_quad<false>(v, a, n, force_portable);
}

}  // namespace orlex
