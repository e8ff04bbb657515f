// The x86-64 forms of the LPC loops: the synthesis in two and four lanes, the residuals in four.
//
// BIT-EXACT: every result is the portable loops' (lpc_predict.cpp), which stay the
// reference. Each form runs only where its sums are provably exact (allows_regrouping
// and values below 2^18), so that any grouping, fused or not, gives the same Q.
// SPDX-License-Identifier: MIT
#include "common/codec/lpc_predict_x86.h"

#include <cfloat>

#include "common/codec/frame_math.h"  // wrap_sub
#include "common/codec/lpc_predict.h"

static_assert(FLT_EVAL_METHOD == 0,
              "the prediction needs double arithmetic without excess precision");
#if defined(__FAST_MATH__)
#error "lpc_predict_x86.cpp must not be built with fast-math"
#endif

#if ORLEX_X86_64

#include <immintrin.h>

namespace orlex {

namespace {

// The exact steps of normal mode with the two channels in the two lanes of an SSE4.1
// register: every product and partial sum is exact, so the taps are summed in double
// in any grouping, q = a0 e(i-1) + ... = -Q, and T(Q) = -trunc(q). The older taps do
// not wait for the newest value; the chain from one sample to the next is a multiply,
// an add, a rounding and a subtraction. Restores from `order` on while the values stay
// in the exact range, like the integer loop, and returns the first sample it did not
// restore. Taken without AVX2, where the eight taps make the work, not the chain, the
// limit.
__attribute__((target("sse4.1"))) uint32_t restore_pair_lanes(int32_t* v0, const double* a0,
                                                              int32_t* v1, const double* a1,
                                                              uint32_t n) {
  constexpr uint32_t order = 8;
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
    const __m128d p12 = _mm_add_pd(_mm_mul_pd(tap[1], past(2)), _mm_mul_pd(tap[2], past(3)));
    const __m128d p34 = _mm_add_pd(_mm_mul_pd(tap[3], past(4)), _mm_mul_pd(tap[4], past(5)));
    const __m128d p56 = _mm_add_pd(_mm_mul_pd(tap[5], past(6)), _mm_mul_pd(tap[6], past(7)));
    const __m128d older =
        _mm_add_pd(_mm_add_pd(p12, p34), _mm_add_pd(p56, _mm_mul_pd(tap[7], past(8))));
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

// Four samples of four channels, v[c][i .. i+3], as four vectors of the channels'
// values, one a sample.
__attribute__((target("avx2"))) inline void load_transposed(int32_t* const* v, uint32_t i,
                                                            __m128i (&by_sample)[4]) {
  const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[0] + i));
  const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[1] + i));
  const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[2] + i));
  const __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[3] + i));
  const __m128i t0 = _mm_unpacklo_epi32(x0, x1), t1 = _mm_unpacklo_epi32(x2, x3);
  const __m128i t2 = _mm_unpackhi_epi32(x0, x1), t3 = _mm_unpackhi_epi32(x2, x3);
  by_sample[0] = _mm_unpacklo_epi64(t0, t1);
  by_sample[1] = _mm_unpackhi_epi64(t0, t1);
  by_sample[2] = _mm_unpacklo_epi64(t2, t3);
  by_sample[3] = _mm_unpackhi_epi64(t2, t3);
}

// The inverse: four vectors of four channels' values, one a sample, into v[c][i .. i+3]
// for the first `lanes` channels (2 or 4).
__attribute__((target("avx2"))) inline void store_transposed(const __m128i (&by_sample)[4],
                                                             int32_t* const* v, uint32_t i,
                                                             int lanes = 4) {
  const __m128i w0 = _mm_unpacklo_epi32(by_sample[0], by_sample[1]);
  const __m128i w1 = _mm_unpacklo_epi32(by_sample[2], by_sample[3]);
  const __m128i w2 = _mm_unpackhi_epi32(by_sample[0], by_sample[1]);
  const __m128i w3 = _mm_unpackhi_epi32(by_sample[2], by_sample[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v[0] + i), _mm_unpacklo_epi64(w0, w1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v[1] + i), _mm_unpackhi_epi64(w0, w1));
  if (lanes == 2) return;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v[2] + i), _mm_unpacklo_epi64(w2, w3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v[3] + i), _mm_unpackhi_epi64(w2, w3));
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
__attribute__((target("avx2,fma"))) uint32_t restore_lanes(int32_t* const* v,
                                                           const double* const* a, uint32_t n) {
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
    __m128i by_sample[4];
    load_transposed(v, i, by_sample);
    const __m256d r[4] = {_mm256_cvtepi32_pd(by_sample[0]), _mm256_cvtepi32_pd(by_sample[1]),
                          _mm256_cvtepi32_pd(by_sample[2]), _mm256_cvtepi32_pd(by_sample[3])};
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
    for (int s = 0; s < 4; ++s) by_sample[s] = _mm256_cvttpd_epi32(e[s]);
    store_transposed(by_sample, v, i, Lanes);
    for (uint32_t k = 0; k < order; ++k) h[k] = h[k + 4];
  }
  return i;
}

// Every lane of the AVX-512 operations below, written with a full mask: GCC 12 warns of
// the undefined source operand in the unmasked forms' headers.
constexpr __mmask8 kAll = 0xFF;

// The steps of restore_lanes with eight channels in the eight lanes of an AVX-512
// register: the same sums in the same order, so the same exactness argument; twice the
// channels for about the work of four, since the loop is bound by its instructions.
// v[0 .. 3] and v[4 .. 7] are loaded and stored through two 4 x 4 transpositions.
template <bool Fast>
__attribute__((target("avx512f,avx2,fma"))) uint32_t restore_lanes8(int32_t* const* v,
                                                                    const double* const* a,
                                                                    uint32_t n) {
  constexpr uint32_t order = Fast ? 2 : 8;
  __m512d tap[order];
  __m512d h[order + 4];  // e(i - order) .. e(i + 3): h[order + s] is e(i + s)
  for (uint32_t k = 0; k < order; ++k) {
    tap[k] = _mm512_set_pd(a[7][k], a[6][k], a[5][k], a[4][k], a[3][k], a[2][k], a[1][k], a[0][k]);
    h[k] = _mm512_set_pd(v[7][k], v[6][k], v[5][k], v[4][k], v[3][k], v[2][k], v[1][k], v[0][k]);
  }
  // e = r below the order, so u = 0 there.
  __m512d r_prev = h[order - 1], r_prev2 = h[order - 2];  // r(i-1), r(i-2)
  __m512d u_prev = _mm512_setzero_pd(), u_prev2 = _mm512_setzero_pd();
  const __m512d limit = _mm512_set1_pd(262144.0);  // in range: |x| < 2^18
  uint32_t i = order;
  for (; i + 4 <= n; i += 4) {
    __m128i low[4], high[4];  // channels 0 .. 3 and 4 .. 7, one vector a sample
    load_transposed(v, i, low);
    load_transposed(v + 4, i, high);
    __m512d r[4];
    for (int s = 0; s < 4; ++s)
      r[s] = _mm512_maskz_cvtepi32_pd(
          kAll, _mm256_inserti128_si256(_mm256_castsi128_si256(low[s]), high[s], 1));
    __m512d* const e = h + order;
    __m512d worst = _mm512_setzero_pd();
#pragma GCC unroll 4
    for (int s = 0; s < 4; ++s) {
      const __m512d* const past = h + order + s;  // past[-m] is e(i + s - m)
      __m512d x = _mm512_fmadd_pd(tap[0], r_prev, _mm512_mul_pd(tap[1], r_prev2));
      if (!Fast) {
        const __m512d p34 =
            _mm512_add_pd(_mm512_mul_pd(tap[3], past[-4]), _mm512_mul_pd(tap[4], past[-5]));
        const __m512d p56 =
            _mm512_add_pd(_mm512_mul_pd(tap[5], past[-6]), _mm512_mul_pd(tap[6], past[-7]));
        x = _mm512_add_pd(_mm512_add_pd(x, _mm512_mul_pd(tap[7], past[-8])),
                          _mm512_add_pd(p34, p56));
        x = _mm512_fmadd_pd(tap[2], past[-3], x);
      }
      const __m512d q = _mm512_fnmadd_pd(tap[0], u_prev, _mm512_fnmadd_pd(tap[1], u_prev2, x));
      u_prev2 = u_prev;
      u_prev = _mm512_maskz_roundscale_pd(kAll, q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      e[s] = _mm512_sub_pd(r[s], u_prev);
      r_prev2 = r_prev;
      r_prev = r[s];
      worst = _mm512_maskz_max_pd(
          kAll, worst, _mm512_maskz_max_pd(kAll, _mm512_abs_pd(r[s]), _mm512_abs_pd(e[s])));
    }
    // Every lane below the limit (false for NaN too), or the group is not stored.
    if (_mm512_cmp_pd_mask(worst, limit, _CMP_LT_OQ) != 0xFF) break;
    for (int s = 0; s < 4; ++s) {
      // e is an exact integer in range: the conversion is the integer form's value.
      const __m256i y = _mm512_maskz_cvttpd_epi32(kAll, e[s]);
      low[s] = _mm256_castsi256_si128(y);
      high[s] = _mm256_extracti128_si256(y, 1);
    }
    store_transposed(low, v, i);
    store_transposed(high, v + 4, i);
    for (uint32_t k = 0; k < order; ++k) h[k] = h[k + 4];
  }
  return i;
}

}  // namespace

uint32_t restore_lanes_avx512(int32_t* const* v, const double* const* a, uint32_t n, Mode mode) {
  return mode == Mode::fast ? restore_lanes8<true>(v, a, n) : restore_lanes8<false>(v, a, n);
}

uint32_t restore_pair_sse41(int32_t* v0, const double* a0, int32_t* v1, const double* a1,
                            uint32_t n) {
  return restore_pair_lanes(v0, a0, v1, a1, n);
}

uint32_t restore_lanes_avx2(int32_t* const* v, const double* const* a, uint32_t n, Mode mode,
                            int lanes) {
  if (mode == Mode::fast) {
    return lanes == 4 ? restore_lanes<true, 4>(v, a, n) : restore_lanes<true, 2>(v, a, n);
  }
  return lanes == 4 ? restore_lanes<false, 4>(v, a, n) : restore_lanes<false, 2>(v, a, n);
}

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

}  // namespace orlex

#endif
