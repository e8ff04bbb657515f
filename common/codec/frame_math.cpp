// Integer frame loops of both programs, written to vectorise, and the class layout rules.
// SPDX-License-Identifier: MIT
#include "common/codec/frame_math.h"

#include <cstddef>

#include "common/codec/cpu_paths.h"
#include "common/format/bytes.h"

#if ORLEX_X86_64
#include <immintrin.h>
#endif

namespace orlex {

namespace {

// The encoder's two loops and the decoder's unzigzag, compiled twice: for the baseline target and
// for AVX2 (which the compiler vectorises 8 lanes wide); both compute the same integers.
[[gnu::always_inline]] inline void split_stereo_body(const uint8_t* pcm, uint32_t n, int32_t* side,
                                                     int32_t* mid) {
  // Independent per pair; written as a plain loop so that it vectorises (a size_t
  // index keeps the byte offset affine for the vectoriser).
  for (size_t i = 0; i < n; ++i) {
    // The left sample is the low half of the little-endian word: bytes 01 00 FF FF load as
    // 0xFFFF0001, giving l = 1, r = -1, side 2 and mid 0.
    const uint32_t pair = load_le32(pcm + 4 * i);
    const int32_t l = static_cast<int16_t>(pair & 0xFFFFu);
    const int32_t r = static_cast<int16_t>(pair >> 16);
    const int32_t s = l - r;  // |s| <= 65535: no overflow
    side[i] = s;
    // The mid lies between r and l, so it still fits 16 bits: l = 1, r = 4 gives s = -3, half -1,
    // mid 3.
    mid[i] = r + half_toward_zero(s);
  }
}

// Forced inline so that the body is compiled with the target of the function that calls it. x and
// e must not overlap: e[i - 1] is written before x[i - 1] is read for e[i].
[[gnu::always_inline]] inline void apply_fixed_predictor_body(const int32_t* x, uint32_t n,
                                                              uint8_t predictor, int32_t* e) {
  if (n == 0) return;
  e[0] = x[0];
  if (predictor == kPredictorFirstOrder) {
    for (uint32_t i = 1; i < n; ++i) e[i] = wrap_sub(x[i], x[i - 1]);
    return;
  }
  // The second order needs two earlier values, so the second sample also passes unchanged; with n
  // == 1 there is none to copy.
  if (n >= 2) e[1] = x[1];
  for (uint32_t i = 2; i < n; ++i) {
    // Unsigned arithmetic makes the doubling and the sums wrap instead of overflowing. For x = 10,
    // 13, 17 the third output is 17 - 26 + 10 = 1.
    const uint32_t v = static_cast<uint32_t>(x[i]) - 2u * static_cast<uint32_t>(x[i - 1]) +
                       static_cast<uint32_t>(x[i - 2]);
    e[i] = static_cast<int32_t>(v);
  }
}

[[gnu::always_inline]] inline void unzigzag_planes_to_avx2_body(const uint8_t* high,
                                                                const uint8_t* low, uint32_t n,
                                                                int32_t* r) {
  if (high == nullptr) {
    for (size_t i = 0; i < n; ++i) r[i] = unzigzag(low[i]);
    return;
  }
  for (size_t i = 0; i < n; ++i) r[i] = unzigzag(uint32_t{high[i]} << 8 | low[i]);
}

}  // namespace

ORLEX_BUILD_TWICE(void, unzigzag_planes_to_avx2,
                  (const uint8_t* high, const uint8_t* low, uint32_t n, int32_t* r),
                  (high, low, n, r))
ORLEX_BUILD_TWICE(void, split_stereo, (const uint8_t* pcm, uint32_t n, int32_t* side, int32_t* mid),
                  (pcm, n, side, mid))
ORLEX_BUILD_TWICE(void, apply_fixed_predictor,
                  (const int32_t* x, uint32_t n, uint8_t predictor, int32_t* e),
                  (x, n, predictor, e))

void merge_stereo(const int32_t* side, const int32_t* mid, uint32_t n, uint8_t* pcm) {
  for (size_t i = 0; i < n; ++i) {
    // Right comes first because left is built from it. Using the same half_toward_zero as the
    // forward transform makes the rounding cancel: side -3, mid 3 gives r = 3 + 1 = 4, then l = 1.
    const int32_t r = wrap_sub(mid[i], half_toward_zero(side[i]));
    const int32_t l = wrap_add(r, side[i]);
    // The mask stops the sign bits of a negative left sample from spilling into the right one; the
    // shift drops the high bits of r by itself.
    const uint32_t pair = (static_cast<uint32_t>(l) & 0xFFFFu) | (static_cast<uint32_t>(r) << 16);
    store_le32(pcm + 4 * i, pair);
  }
}

namespace {

// One step of each inverse, from the two previous restored values.
inline uint32_t restore_first(uint32_t e, uint32_t x1) {
  return e + x1;
}
inline uint32_t restore_second(uint32_t e, uint32_t x1, uint32_t x2) {
  return e + 2u * x1 - x2;
}

}  // namespace

void restore_fixed_predictor(int32_t* v, uint32_t n, uint8_t predictor) {
  if (predictor == kPredictorFirstOrder) {
    // With n == 0 nothing is read from v, and the loop below does not run.
    uint32_t x1 = n ? static_cast<uint32_t>(v[0]) : 0;
    for (uint32_t i = 1; i < n; ++i) v[i] = static_cast<int32_t>(x1 = restore_first(v[i], x1));
    return;
  }
  // The first two values were stored unchanged, so shorter input is already restored.
  if (n < 3) return;
  uint32_t x2 = static_cast<uint32_t>(v[0]);
  uint32_t x1 = static_cast<uint32_t>(v[1]);
  for (uint32_t i = 2; i < n; ++i) {
    // Continues from restored values, not from stored residuals: 10, 13, 1 gives 1 + 26 - 10 = 17.
    const uint32_t x = restore_second(v[i], x1, x2);
    v[i] = static_cast<int32_t>(x);
    x2 = x1;
    x1 = x;
  }
}

void restore_fixed_predictors(int32_t* a, uint8_t predictor_a, int32_t* b, uint8_t predictor_b,
                              uint32_t n) {
  // The common case: both second order, run as one loop so the two recursions overlap.
  if (predictor_a == kPredictorFirstOrder || predictor_b == kPredictorFirstOrder || n < 3) {
    restore_fixed_predictor(a, n, predictor_a);
    restore_fixed_predictor(b, n, predictor_b);
    return;
  }
  uint32_t a2 = static_cast<uint32_t>(a[0]), a1 = static_cast<uint32_t>(a[1]);
  uint32_t b2 = static_cast<uint32_t>(b[0]), b1 = static_cast<uint32_t>(b[1]);
  for (uint32_t i = 2; i < n; ++i) {
    const uint32_t xa = restore_second(a[i], a1, a2);
    const uint32_t xb = restore_second(b[i], b1, b2);
    a[i] = static_cast<int32_t>(xa);
    b[i] = static_cast<int32_t>(xb);
    a2 = a1;
    a1 = xa;
    b2 = b1;
    b1 = xb;
  }
}

void reconstruct_pcm_portable(int32_t* side, uint8_t side_predictor, int32_t* mid,
                              uint8_t mid_predictor, uint32_t n, uint8_t* pcm) {
  restore_fixed_predictors(side, side_predictor, mid, mid_predictor, n);
  merge_stereo(side, mid, n, pcm);
}

#if ORLEX_X86_64

namespace {

// What the vector loops carry from one group to the next: per channel the last value
// and, for the second order, the last difference.
struct Carried {
  uint32_t side_d, side_x, mid_d, mid_x;
};

// The first two samples by the scalar rules (x(0) = e(0); x(1) = e(1) for the second
// order, e(1) + x(0) for the first), their PCM, and what the vector loops start from.
template <bool SideSecond, bool MidSecond>
Carried reconstruct_head(int32_t* side, int32_t* mid, uint8_t* pcm) {
  const uint32_t s0 = static_cast<uint32_t>(side[0]), m0 = static_cast<uint32_t>(mid[0]);
  const uint32_t s1 = static_cast<uint32_t>(side[1]) + (SideSecond ? 0 : s0);
  const uint32_t m1 = static_cast<uint32_t>(mid[1]) + (MidSecond ? 0 : m0);
  side[1] = static_cast<int32_t>(s1);
  mid[1] = static_cast<int32_t>(m1);
  merge_stereo(side, mid, 2, pcm);
  return {s1 - s0, s1, m1 - m0, m1};
}

// The samples from `from` on by the scalar rules, from the carried values, and their PCM.
template <bool SideSecond, bool MidSecond>
void reconstruct_tail(int32_t* side, int32_t* mid, size_t from, uint32_t n, Carried c,
                      uint8_t* pcm) {
  for (size_t i = from; i < n; ++i) {
    if (SideSecond) c.side_d += static_cast<uint32_t>(side[i]);
    c.side_x += SideSecond ? c.side_d : static_cast<uint32_t>(side[i]);
    if (MidSecond) c.mid_d += static_cast<uint32_t>(mid[i]);
    c.mid_x += MidSecond ? c.mid_d : static_cast<uint32_t>(mid[i]);
    side[i] = static_cast<int32_t>(c.side_x);
    mid[i] = static_cast<int32_t>(c.mid_x);
  }
  merge_stereo(side + from, mid + from, static_cast<uint32_t>(n - from), pcm + 4 * from);
}

// Inclusive prefix sums of the eight lanes (wrapping), plus `carry` in every lane.
__attribute__((target("avx2"))) inline __m256i prefix_sum(__m256i v, __m256i carry) {
  // The byte shifts work within each 128-bit half, so two steps give separate sums of four lanes:
  // 1..8 becomes 1, 3, 6, 10 and 5, 11, 18, 26.
  v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
  v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
  // The sum of the low four lanes goes into the high four.
  const __m256i low = _mm256_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
  // Control 0x08 zeroes the low half and puts the low half's total in the high one; in the example
  // 10 is added, giving 15, 21, 28, 36.
  v = _mm256_add_epi32(v, _mm256_permute2x128_si256(low, low, 0x08));
  return _mm256_add_epi32(v, carry);
}

__attribute__((target("avx2"))) inline __m256i last_lane(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
}

template <bool SideSecond, bool MidSecond>
__attribute__((target("avx2"))) void reconstruct_lanes(int32_t* side, int32_t* mid, uint32_t n,
                                                       uint8_t* pcm) {
  const Carried head = reconstruct_head<SideSecond, MidSecond>(side, mid, pcm);
  __m256i side_d = _mm256_set1_epi32(static_cast<int32_t>(head.side_d));
  __m256i side_x = _mm256_set1_epi32(static_cast<int32_t>(head.side_x));
  __m256i mid_d = _mm256_set1_epi32(static_cast<int32_t>(head.mid_d));
  __m256i mid_x = _mm256_set1_epi32(static_cast<int32_t>(head.mid_x));
  size_t i = 2;
  for (; i + 8 <= n; i += 8) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(side + i));
    __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mid + i));
    if (SideSecond) {
      s = prefix_sum(s, side_d);
      side_d = last_lane(s);
    }
    s = prefix_sum(s, side_x);
    side_x = last_lane(s);
    if (MidSecond) {
      m = prefix_sum(m, mid_d);
      mid_d = last_lane(m);
    }
    m = prefix_sum(m, mid_x);
    mid_x = last_lane(m);
    // R = M - half(S), L = R + S; pairs of the low 16 bits, left then right.
    const __m256i half = _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_srli_epi32(s, 31)), 1);
    const __m256i r = _mm256_sub_epi32(m, half);
    const __m256i l = _mm256_add_epi32(r, s);
    const __m256i pairs = _mm256_blend_epi16(l, _mm256_slli_epi32(r, 16), 0xAA);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + 4 * i), pairs);
  }
  const Carried carried = {static_cast<uint32_t>(_mm256_cvtsi256_si32(side_d)),
                           static_cast<uint32_t>(_mm256_cvtsi256_si32(side_x)),
                           static_cast<uint32_t>(_mm256_cvtsi256_si32(mid_d)),
                           static_cast<uint32_t>(_mm256_cvtsi256_si32(mid_x))};
  reconstruct_tail<SideSecond, MidSecond>(side, mid, i, n, carried, pcm);
}

// The AVX-512 operations below with a full mask: GCC 12 warns of the undefined source
// operand in the unmasked forms' headers.
constexpr __mmask16 kAll16 = 0xFFFF;

// Inclusive prefix sums of the sixteen lanes (wrapping), plus `carry` in every lane:
// each step adds the lanes k below (valignd with zeros shifts them up).
__attribute__((target("avx512f"))) inline __m512i prefix_sum16(__m512i v, __m512i carry) {
  const __m512i zero = _mm512_setzero_si512();
  v = _mm512_add_epi32(v, _mm512_maskz_alignr_epi32(kAll16, v, zero, 15));
  v = _mm512_add_epi32(v, _mm512_maskz_alignr_epi32(kAll16, v, zero, 14));
  v = _mm512_add_epi32(v, _mm512_maskz_alignr_epi32(kAll16, v, zero, 12));
  v = _mm512_add_epi32(v, _mm512_maskz_alignr_epi32(kAll16, v, zero, 8));
  return _mm512_add_epi32(v, carry);
}

__attribute__((target("avx512f"))) inline __m512i last_lane16(__m512i v) {
  return _mm512_maskz_permutexvar_epi32(kAll16, _mm512_set1_epi32(15), v);
}

// reconstruct_lanes sixteen samples at a time.
template <bool SideSecond, bool MidSecond>
__attribute__((target("avx512f,avx2"))) void reconstruct_lanes16(int32_t* side, int32_t* mid,
                                                                 uint32_t n, uint8_t* pcm) {
  const Carried head = reconstruct_head<SideSecond, MidSecond>(side, mid, pcm);
  __m512i side_d = _mm512_set1_epi32(static_cast<int32_t>(head.side_d));
  __m512i side_x = _mm512_set1_epi32(static_cast<int32_t>(head.side_x));
  __m512i mid_d = _mm512_set1_epi32(static_cast<int32_t>(head.mid_d));
  __m512i mid_x = _mm512_set1_epi32(static_cast<int32_t>(head.mid_x));
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  size_t i = 2;
  for (; i + 16 <= n; i += 16) {
    __m512i s = _mm512_loadu_si512(side + i);
    __m512i m = _mm512_loadu_si512(mid + i);
    if (SideSecond) {
      s = prefix_sum16(s, side_d);
      side_d = last_lane16(s);
    }
    s = prefix_sum16(s, side_x);
    side_x = last_lane16(s);
    if (MidSecond) {
      m = prefix_sum16(m, mid_d);
      mid_d = last_lane16(m);
    }
    m = prefix_sum16(m, mid_x);
    mid_x = last_lane16(m);
    // R = M - half(S), L = R + S; pairs of the low 16 bits, left then right.
    const __m512i half = _mm512_maskz_srai_epi32(
        kAll16, _mm512_add_epi32(s, _mm512_maskz_srli_epi32(kAll16, s, 31)), 1);
    const __m512i r = _mm512_sub_epi32(m, half);
    const __m512i l = _mm512_add_epi32(r, s);
    const __m512i pairs =
        _mm512_or_si512(_mm512_and_si512(l, low16), _mm512_maskz_slli_epi32(kAll16, r, 16));
    _mm512_storeu_si512(pcm + 4 * i, pairs);
  }
  const Carried carried = {static_cast<uint32_t>(_mm512_cvtsi512_si32(side_d)),
                           static_cast<uint32_t>(_mm512_cvtsi512_si32(side_x)),
                           static_cast<uint32_t>(_mm512_cvtsi512_si32(mid_d)),
                           static_cast<uint32_t>(_mm512_cvtsi512_si32(mid_x))};
  reconstruct_tail<SideSecond, MidSecond>(side, mid, i, n, carried, pcm);
}

}  // namespace

void reconstruct_pcm_avx512(int32_t* side, uint8_t side_predictor, int32_t* mid,
                            uint8_t mid_predictor, uint32_t n, uint8_t* pcm) {
  if (n < 3) return reconstruct_pcm_portable(side, side_predictor, mid, mid_predictor, n, pcm);
  const bool side_second = side_predictor != kPredictorFirstOrder;
  const bool mid_second = mid_predictor != kPredictorFirstOrder;
  if (side_second && mid_second) return reconstruct_lanes16<true, true>(side, mid, n, pcm);
  if (side_second) return reconstruct_lanes16<true, false>(side, mid, n, pcm);
  if (mid_second) return reconstruct_lanes16<false, true>(side, mid, n, pcm);
  reconstruct_lanes16<false, false>(side, mid, n, pcm);
}

void reconstruct_pcm_avx2(int32_t* side, uint8_t side_predictor, int32_t* mid,
                          uint8_t mid_predictor, uint32_t n, uint8_t* pcm) {
  // Short input goes to the scalar form, as reconstruct_lanes reads two samples before any length
  // check.
  if (n < 3) return reconstruct_pcm_portable(side, side_predictor, mid, mid_predictor, n, pcm);
  const bool side_second = side_predictor != kPredictorFirstOrder;
  const bool mid_second = mid_predictor != kPredictorFirstOrder;
  if (side_second && mid_second) return reconstruct_lanes<true, true>(side, mid, n, pcm);
  if (side_second) return reconstruct_lanes<true, false>(side, mid, n, pcm);
  if (mid_second) return reconstruct_lanes<false, true>(side, mid, n, pcm);
  reconstruct_lanes<false, false>(side, mid, n, pcm);
}

#else

// Off x86-64 the vector forms' names are the portable loop (as ORLEX_DISPATCH writes them).
void reconstruct_pcm_avx2(int32_t* side, uint8_t side_predictor, int32_t* mid,
                          uint8_t mid_predictor, uint32_t n, uint8_t* pcm) {
  reconstruct_pcm_portable(side, side_predictor, mid, mid_predictor, n, pcm);
}
void reconstruct_pcm_avx512(int32_t* side, uint8_t side_predictor, int32_t* mid,
                            uint8_t mid_predictor, uint32_t n, uint8_t* pcm) {
  reconstruct_pcm_portable(side, side_predictor, mid, mid_predictor, n, pcm);
}

#endif

void reconstruct_pcm(int32_t* side, uint8_t side_predictor, int32_t* mid, uint8_t mid_predictor,
                     uint32_t n, uint8_t* pcm) {
#if ORLEX_X86_64
  if (avx512_paths_on())
    return reconstruct_pcm_avx512(side, side_predictor, mid, mid_predictor, n, pcm);
  if (avx2_bmi2_fma_paths_on())
    return reconstruct_pcm_avx2(side, side_predictor, mid, mid_predictor, n, pcm);
#endif
  reconstruct_pcm_portable(side, side_predictor, mid, mid_predictor, n, pcm);
}

void unzigzag_planes_portable(const uint8_t* high, const uint8_t* low, uint32_t n, int32_t* r) {
  unzigzag_planes_to_avx2_portable(high, low, n, r);
}

void unzigzag_planes_avx2(const uint8_t* high, const uint8_t* low, uint32_t n, int32_t* r) {
  unzigzag_planes_to_avx2_avx2(high, low, n, r);
}

#if ORLEX_X86_64

// Sixteen codes at a time: the bytes widened to 32 bits, the high byte above the low one,
// then (z >> 1) ^ -(z & 1); the last n mod 16 by the portable loop.
__attribute__((target("avx512f"))) void unzigzag_planes_avx512(const uint8_t* high,
                                                               const uint8_t* low, uint32_t n,
                                                               int32_t* r) {
  const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512i z = _mm512_maskz_cvtepu8_epi32(
        kAll16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + i)));
    if (high) {
      const __m512i h = _mm512_maskz_cvtepu8_epi32(
          kAll16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + i)));
      z = _mm512_or_si512(z, _mm512_maskz_slli_epi32(kAll16, h, 8));
    }
    const __m512i v = _mm512_xor_si512(_mm512_maskz_srli_epi32(kAll16, z, 1),
                                       _mm512_sub_epi32(zero, _mm512_and_si512(z, one)));
    _mm512_storeu_si512(r + i, v);
  }
  unzigzag_planes_portable(high ? high + i : nullptr, low + i, static_cast<uint32_t>(n - i), r + i);
}

#else

void unzigzag_planes_avx512(const uint8_t* high, const uint8_t* low, uint32_t n, int32_t* r) {
  unzigzag_planes_portable(high, low, n, r);
}

#endif

void unzigzag_planes(const uint8_t* high, const uint8_t* low, uint32_t n, int32_t* r) {
#if ORLEX_X86_64
  if (avx512_paths_on()) return unzigzag_planes_avx512(high, low, n, r);
#endif
  unzigzag_planes_to_avx2(high, low, n, r);
}

ClassLayout class_layout(uint8_t class_byte, Mode mode) {
  const SectionKind plane_kind = mode == Mode::fast ? SectionKind::huf : SectionKind::fse;
  // A single plane is described by the low kind; the high one is only a filler.
  if (class_byte < kClassTwoPlanes) return {false, false, plane_kind, plane_kind};
  if (class_byte < kClassEscapes) {
    // The lowest bit is the flag from class_byte_of: width 12 gives 24, or 25 with fse_low. It
    // selects fse for the low plane in normal mode only; other modes use huf either way.
    const bool odd = (class_byte & 1u) != 0;
    const SectionKind low = mode == Mode::normal && odd ? SectionKind::fse : SectionKind::huf;
    return {false, true, plane_kind, low};
  }
  return {true, true, plane_kind, SectionKind::huf};
}

}  // namespace orlex
