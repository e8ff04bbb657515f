// Residual analysis: the plane split, the byte counts and the entropy estimate of the low plane.
//
// estimate_entropy decides the parity of class bytes 18 .. 33, which is part of the
// output: its arithmetic and summation order must stay bit-exact (no FMA, no fast-math).
// SPDX-License-Identifier: MIT
#include "encoder/residual_coding.h"

#include <bit>
#include <cassert>
#include <cfloat>
#include <cstring>

#include "common/codec/cpu_paths.h"
#include "common/codec/frame_math.h"
#include "common/codec/lpc_predict.h"
#include "common/codec/sections.h"
#include "common/format/bytes.h"

#if ORLEX_X86_64
#include <immintrin.h>
#endif

static_assert(FLT_EVAL_METHOD == 0,
              "the estimate needs double arithmetic without excess precision");

namespace orlex {

double estimate_entropy(const uint8_t* data, uint32_t count) {
  uint32_t counts[256];
  count_bytes(counts, data, count);  // exact counts: only the speed depends on how
  return estimate_entropy_from_counts(counts, count);
}

namespace {

constexpr double kThird = 1.0 / 3.0;            // correctly rounded
constexpr double kMinusTwoThirds = -2.0 / 3.0;  // correctly rounded

}  // namespace

double estimate_entropy_from_counts_portable(const uint32_t* counts, uint32_t count) {
  const double u = 1.0 / static_cast<double>(count);  // infinity for 0: the result is NaN
  double sums[8] = {};
  for (uint32_t v = 0; v < 256; ++v) {
    const uint32_t c = counts[v];
    const double p = static_cast<double>(c) * u;
    const uint64_t bits = std::bit_cast<uint64_t>(p);
    const double exponent = static_cast<double>(static_cast<int32_t>((bits >> 52) & 0x7FF) - 1024);
    const double m = std::bit_cast<double>((bits & 0x800FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    // The bracket approximates -log2 p with a quadratic in the significand m.
    const double term = p * (m * (m * kThird - 2.0) - (exponent + kMinusTwoThirds));
    sums[v & 7] = sums[v & 7] + term;  // sums[j] takes the terms of 8g + j in increasing g
  }
  return ((sums[0] + sums[4]) + (sums[2] + sums[6])) + ((sums[1] + sums[5]) + (sums[3] + sums[7]));
}

#if ORLEX_X86_64
// The portable loop's operations on four values at once: the vector of the first four
// values of each eight holds sums[0..3], the other sums[4..7], each taking its terms
// in the same order; separate multiplies and adds (no FMA), then the same final sum.
__attribute__((target("avx2"))) double estimate_entropy_from_counts_avx2(const uint32_t* counts,
                                                                         uint32_t count) {
  if (count > 0x7FFFFFFFu) return estimate_entropy_from_counts_portable(counts, count);
  const __m256d u = _mm256_set1_pd(1.0 / static_cast<double>(count));
  const __m256d third = _mm256_set1_pd(kThird), two = _mm256_set1_pd(2.0);
  const __m256d minus_two_thirds = _mm256_set1_pd(kMinusTwoThirds);
  const __m256i exponent_mask = _mm256_set1_epi64x(0x7FF);
  const __m256i significand_mask = _mm256_set1_epi64x(static_cast<int64_t>(0x800FFFFFFFFFFFFFull));
  const __m256i one = _mm256_set1_epi64x(0x3FF0000000000000);
  // e in [0, 2048) as a double: the bits of 2^52 + e, less 2^52 (exact).
  const __m256i two_52_bits = _mm256_set1_epi64x(0x4330000000000000);
  const __m256d two_52 = _mm256_set1_pd(4503599627370496.0);
  const __m256d bias = _mm256_set1_pd(1024.0);
  __m256d sums[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
  for (uint32_t v = 0; v < 256; v += 8) {
    for (int half = 0; half < 2; ++half) {
      // Counts are at most count < 2^31: the signed conversion is exact.
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + v + 4 * half));
      const __m256d p = _mm256_mul_pd(_mm256_cvtepi32_pd(c), u);
      const __m256i bits = _mm256_castpd_si256(p);
      const __m256i e = _mm256_and_si256(_mm256_srli_epi64(bits, 52), exponent_mask);
      const __m256d exponent = _mm256_sub_pd(
          _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(e, two_52_bits)), two_52), bias);
      const __m256d m =
          _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, significand_mask), one));
      const __m256d bracket =
          _mm256_sub_pd(_mm256_mul_pd(m, _mm256_sub_pd(_mm256_mul_pd(m, third), two)),
                        _mm256_add_pd(exponent, minus_two_thirds));
      sums[half] = _mm256_add_pd(sums[half], _mm256_mul_pd(p, bracket));
    }
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, _mm256_add_pd(sums[0], sums[1]));  // sums[j] + sums[j + 4]
  return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}
#endif

ORLEX_DISPATCH(double, estimate_entropy_from_counts, estimate_entropy_from_counts_portable,
               (const uint32_t* counts, uint32_t count), (counts, count))

#if ORLEX_X86_64
namespace {

// Values the AVX2 count takes at most: past that, one counter update a byte is faster
// than a compare a value for every 32 bytes.
constexpr unsigned kMaxSmallValues = 32;

// Counts of the values v0 .. v0 + 7 in src[0..n): a compare and a subtract a value for
// each 32 bytes, into byte lanes that are summed up every 255 rounds.
__attribute__((target("avx2"))) void count_eight_values(uint32_t* counts, const uint8_t* src,
                                                        uint32_t n, unsigned v0) {
  __m256i value[8];
  for (unsigned k = 0; k < 8; ++k) value[k] = _mm256_set1_epi8(static_cast<char>(v0 + k));
  uint64_t total[8] = {};
  const __m256i zero = _mm256_setzero_si256();
  uint32_t i = 0;
  while (i + 32 <= n) {
    __m256i lanes[8];
    for (unsigned k = 0; k < 8; ++k) lanes[k] = zero;
    const uint32_t rounds_end = n - i >= 255 * 32 ? i + 255 * 32 : i + (n - i) / 32 * 32;
    for (; i < rounds_end; i += 32) {
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
      for (unsigned k = 0; k < 8; ++k)
        lanes[k] = _mm256_sub_epi8(lanes[k], _mm256_cmpeq_epi8(b, value[k]));
    }
    for (unsigned k = 0; k < 8; ++k) {
      const __m256i sums = _mm256_sad_epu8(lanes[k], zero);  // four 64-bit lane sums
      total[k] += static_cast<uint64_t>(_mm256_extract_epi64(sums, 0)) +
                  static_cast<uint64_t>(_mm256_extract_epi64(sums, 1)) +
                  static_cast<uint64_t>(_mm256_extract_epi64(sums, 2)) +
                  static_cast<uint64_t>(_mm256_extract_epi64(sums, 3));
    }
  }
  for (; i < n; ++i)
    if (src[i] - v0 < 8u) ++total[src[i] - v0];
  for (unsigned k = 0; k < 8; ++k) counts[v0 + k] = static_cast<uint32_t>(total[k]);
}

}  // namespace
#endif

HistogramSummary count_small_bytes_portable(uint32_t* counts, const uint8_t* src, uint32_t n,
                                            unsigned) {
  return count_bytes(counts, src, n);
}

#if ORLEX_X86_64
HistogramSummary count_small_bytes_avx2(uint32_t* counts, const uint8_t* src, uint32_t n,
                                        unsigned limit) {
  if (limit > kMaxSmallValues) return count_bytes(counts, src, n);
  std::memset(counts, 0, 256 * sizeof(uint32_t));
  for (unsigned v0 = 0; v0 < limit; v0 += 8) count_eight_values(counts, src, n, v0);
  return summarize_counts(counts);
}
#endif

ORLEX_DISPATCH(HistogramSummary, count_small_bytes, count_small_bytes_portable,
               (uint32_t * counts, const uint8_t* src, uint32_t n, unsigned limit),
               (counts, src, n, limit))

uint32_t split_codes_portable(const int32_t* r, uint32_t n, uint8_t* high, uint8_t* low) {
  uint32_t zmax = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t z = zigzag(r[i]);
    zmax = z > zmax ? z : zmax;
    high[i] = static_cast<uint8_t>(z >> 8);
    low[i] = static_cast<uint8_t>(z);
  }
  // Codes past 16 bits (rare: the escape classes) take the escape mark, which 65535's
  // own bytes already are; a second pass keeps the loop above plain.
  if (zmax > kEscapeCode) {
    for (uint32_t i = 0; i < n; ++i) {
      if (zigzag(r[i]) > kEscapeCode) high[i] = low[i] = 0xFF;
    }
  }
  return zmax;
}

#if ORLEX_X86_64
namespace {

// The codes of 32 residuals v[0..3] (eight each): each, saturated at the escape mark,
// packed to a word, the words split into their two bytes, and the 4-byte groups, which
// the in-lane packs interleave, put back in order; zmax takes their largest.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void split_32_codes(const __m256i* v,
                                                                                  uint8_t* high,
                                                                                  uint8_t* low,
                                                                                  __m256i& zmax) {
  const __m256i word = _mm256_set1_epi32(0xFFFF);
  const __m256i byte = _mm256_set1_epi16(0xFF);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  __m256i z[4];
  for (unsigned k = 0; k < 4; ++k) {
    z[k] = _mm256_xor_si256(_mm256_slli_epi32(v[k], 1), _mm256_srai_epi32(v[k], 31));
    zmax = _mm256_max_epu32(zmax, z[k]);
  }
  const __m256i a = _mm256_packus_epi32(_mm256_min_epu32(z[0], word), _mm256_min_epu32(z[1], word));
  const __m256i b = _mm256_packus_epi32(_mm256_min_epu32(z[2], word), _mm256_min_epu32(z[3], word));
  const __m256i lo = _mm256_packus_epi16(_mm256_and_si256(a, byte), _mm256_and_si256(b, byte));
  const __m256i hi = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(low), _mm256_permutevar8x32_epi32(lo, order));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(high), _mm256_permutevar8x32_epi32(hi, order));
}

// The largest of the lanes of zmax and m.
__attribute__((target("avx2"))) uint32_t largest_code(__m256i zmax, uint32_t m) {
  uint32_t lanes[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), zmax);
  for (const uint32_t v : lanes) m = v > m ? v : m;
  return m;
}

}  // namespace

__attribute__((target("avx2"))) uint32_t split_codes_avx2(const int32_t* r, uint32_t n,
                                                          uint8_t* high, uint8_t* low) {
  __m256i zmax = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v[4];
    for (unsigned k = 0; k < 4; ++k)
      v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i + 8 * k));
    split_32_codes(v, high + i, low + i, zmax);
  }
  return largest_code(zmax, split_codes_portable(r + i, n - i, high + i, low + i));
}
#endif

ORLEX_DISPATCH(uint32_t, split_codes, split_codes_portable,
               (const int32_t* r, uint32_t n, uint8_t* high, uint8_t* low), (r, n, high, low))

uint32_t order2_residual_codes_portable(const int32_t* e, uint32_t n, const double* a, int32_t* r,
                                        uint8_t* high, uint8_t* low) {
  compute_lpc_residuals_regrouped_portable(e, n, a, Mode::fast, r);
  return split_codes_portable(r, n, high, low);
}

#if ORLEX_X86_64
namespace {

// T(Q) of at[0 .. 3]: (-a0) at(j-1) - a1 at(j-2) in double, truncated.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m128i predict_four(
    const int32_t* at, __m256d minus_a0, __m256d a1) {
  const __m256d x1 = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1)));
  const __m256d x2 = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 2)));
  return _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_mul_pd(minus_a0, x1), _mm256_mul_pd(a1, x2)));
}

// The two unpredicted residuals and their codes; returns the larger code.
uint32_t order2_head(const int32_t* e, int32_t* r, uint8_t* high, uint8_t* low) {
  r[0] = e[0];
  r[1] = e[1];
  return split_codes_portable(r, 2, high, low);
}

// The residuals from i on, one at a time, and their codes; returns the largest of them
// and m.
uint32_t order2_tail(const int32_t* e, uint32_t i, uint32_t n, const double* a, int32_t* r,
                     uint8_t* high, uint8_t* low, uint32_t m) {
  for (uint32_t j = i; j < n; ++j) {
    double q = 0.0;
    q = q - a[0] * static_cast<double>(e[j - 1]);
    q = q - a[1] * static_cast<double>(e[j - 2]);
    r[j] = wrap_sub(e[j], static_cast<int32_t>(q));  // |q| < 2^29: exact truncation
  }
  const uint32_t t = split_codes_portable(r + i, n - i, high + i, low + i);
  return t > m ? t : m;
}

// T(Q) of at[0 .. 7] in one AVX-512 vector of doubles, as predict_four computes it. The
// conversions are the zero-masking forms with every lane set (the plain ones start from an
// undefined vector, which GCC 12 reports as maybe uninitialised).
[[gnu::always_inline]] __attribute__((target("avx512f,avx2"))) inline __m256i predict_eight(
    const int32_t* at, __m512d minus_a0, __m512d a1) {
  constexpr __mmask8 kAll = 0xFF;
  const __m512d x1 =
      _mm512_maskz_cvtepi32_pd(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1)));
  const __m512d x2 =
      _mm512_maskz_cvtepi32_pd(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 2)));
  return _mm512_maskz_cvttpd_epi32(
      kAll, _mm512_sub_pd(_mm512_mul_pd(minus_a0, x1), _mm512_mul_pd(a1, x2)));
}

}  // namespace

// 32 residuals a round from e(i - 2) .. e(i + 31), four at a time in double: q =
// (-a0) e(i-1) - a1 e(i-2), exact as every product and sum is (the portable loop's
// 0 - a0 e(i-1) - a1 e(i-2) has the same value), truncated; then their codes.
__attribute__((target("avx2"))) uint32_t order2_residual_codes_avx2(const int32_t* e, uint32_t n,
                                                                    const double* a, int32_t* r,
                                                                    uint8_t* high, uint8_t* low) {
  if (n < 2 + 32) return order2_residual_codes_portable(e, n, a, r, high, low);
  const uint32_t m = order2_head(e, r, high, low);
  const __m256d minus_a0 = _mm256_set1_pd(-a[0]), a1 = _mm256_set1_pd(a[1]);
  __m256i zmax = _mm256_setzero_si256();
  uint32_t i = 2;
  for (; i + 32 <= n; i += 32) {
    __m256i v[4];
    for (unsigned k = 0; k < 4; ++k) {
      const int32_t* const at = e + i + 8 * k;
      const __m256i q =
          _mm256_set_m128i(predict_four(at + 4, minus_a0, a1), predict_four(at, minus_a0, a1));
      v[k] = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), q);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i + 8 * k), v[k]);
    }
    split_32_codes(v, high + i, low + i, zmax);
  }
  return order2_tail(e, i, n, a, r, high, low, largest_code(zmax, m));
}

// The same, sixteen residuals a round in AVX-512: eight doubles a vector, the codes
// saturated at the escape mark and narrowed to their two bytes by the AVX-512 down
// conversions (which split_codes's packs and permutes do in AVX2). The shifts, inserts,
// bounds and conversions are the zero-masking forms with every lane set, as in predict_eight.
__attribute__((target("avx512f,avx2"))) uint32_t order2_residual_codes_avx512(
    const int32_t* e, uint32_t n, const double* a, int32_t* r, uint8_t* high, uint8_t* low) {
  if (n < 2 + 16) return order2_residual_codes_portable(e, n, a, r, high, low);
  const uint32_t m = order2_head(e, r, high, low);
  const __m512d minus_a0 = _mm512_set1_pd(-a[0]), a1 = _mm512_set1_pd(a[1]);
  const __m512i word = _mm512_set1_epi32(0xFFFF);
  constexpr __mmask8 kAll8 = 0xFF;
  constexpr __mmask16 kAll = 0xFFFF;
  __m512i zmax = _mm512_setzero_si512();
  uint32_t i = 2;
  for (; i + 16 <= n; i += 16) {
    const int32_t* const at = e + i;
    const __m512i q =
        _mm512_maskz_inserti64x4(kAll8, _mm512_castsi256_si512(predict_eight(at, minus_a0, a1)),
                                 predict_eight(at + 8, minus_a0, a1), 1);
    const __m512i v = _mm512_sub_epi32(_mm512_loadu_si512(at), q);
    _mm512_storeu_si512(r + i, v);
    const __m512i z =
        _mm512_xor_si512(_mm512_maskz_slli_epi32(kAll, v, 1), _mm512_maskz_srai_epi32(kAll, v, 31));
    zmax = _mm512_maskz_max_epu32(kAll, zmax, z);
    const __m512i saturated = _mm512_maskz_min_epu32(kAll, z, word);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low + i),
                     _mm512_maskz_cvtepi32_epi8(kAll, saturated));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high + i),
                     _mm512_maskz_cvtepi32_epi8(kAll, _mm512_maskz_srli_epi32(kAll, saturated, 8)));
  }
  uint32_t lanes[16];
  _mm512_storeu_si512(lanes, zmax);
  uint32_t top = m;
  for (const uint32_t z : lanes) top = z > top ? z : top;
  return order2_tail(e, i, n, a, r, high, low, top);
}
#else
uint32_t order2_residual_codes_avx2(const int32_t* e, uint32_t n, const double* a, int32_t* r,
                                    uint8_t* high, uint8_t* low) {
  return order2_residual_codes_portable(e, n, a, r, high, low);
}
uint32_t order2_residual_codes_avx512(const int32_t* e, uint32_t n, const double* a, int32_t* r,
                                      uint8_t* high, uint8_t* low) {
  return order2_residual_codes_portable(e, n, a, r, high, low);
}
#endif

uint32_t order2_residual_codes(const int32_t* e, uint32_t n, const double* a, int32_t* r,
                               uint8_t* high, uint8_t* low) {
  if (avx512_paths_on()) return order2_residual_codes_avx512(e, n, a, r, high, low);
  if (avx2_bmi2_fma_paths_on()) return order2_residual_codes_avx2(e, n, a, r, high, low);
  return order2_residual_codes_portable(e, n, a, r, high, low);
}

}  // namespace orlex
