// LPC analysis in a fixed operation order: the autocorrelation loops and the recursion.
//
// The coefficients are part of the output: the recursion below must stay bit-exact
// (operation order as written, no FMA, no fast-math) so that every build writes the
// same coefficient fields.
// SPDX-License-Identifier: MIT
#include "encoder/lpc_analysis.h"

#include <bit>
#include <cassert>
#include <cfloat>
#include <cmath>

#include "common/codec/cpu_paths.h"
#include "common/codec/lpc_predict.h"
#include "encoder/residual_coding.h"

#if ORLEX_X86_64
#include <immintrin.h>
#endif

static_assert(FLT_EVAL_METHOD == 0,
              "the recursion needs double arithmetic without excess precision");

namespace orlex {

namespace {

// Lags 0 .. Order at once: each e(j) meets its Order following values. The products
// are integers below 2^36 and a frame has at most 24576 terms, so 64-bit sums are exact
// and equal to the double sums in any order.
template <uint32_t Order>
void autocorrelate(const int32_t* e, uint32_t n, double* r) {
  int64_t acc[Order + 1] = {};
  uint32_t j = 0;
  for (; j + Order < n; ++j) {
    const int64_t ej = e[j];
    for (uint32_t k = 0; k <= Order; ++k) acc[k] += ej * e[j + k];
  }
  for (; j < n; ++j) {
    const int64_t ej = e[j];
    for (uint32_t k = 0; j + k < n; ++k) acc[k] += ej * e[j + k];
  }
  for (uint32_t k = 0; k <= Order; ++k) r[k] = static_cast<double>(acc[k]);
}

}  // namespace

void compute_autocorrelation_portable(const int32_t* e, uint32_t n, uint32_t order, double* r) {
  assert(order >= 1 && order <= kMaxLpcOrder);
  if (order == 2) return autocorrelate<2>(e, n, r);
  if (order == 8) return autocorrelate<8>(e, n, r);
  for (uint32_t k = 0; k <= order; ++k) {
    int64_t acc = 0;
    for (uint32_t j = 0; j + k < n; ++j) acc += static_cast<int64_t>(e[j]) * e[j + k];
    r[k] = static_cast<double>(acc);
  }
}

#if ORLEX_X86_64

namespace {

// Values converted once a chunk, instead of once a lag.
constexpr uint32_t kAutocorrelationChunk = 512;
// A chunk whose values all lie within +-kSmallValue takes 16-bit products: a pair of
// them is below 2^27 in magnitude, so 16 rounds of pairs stay within a 32-bit lane.
constexpr int32_t kSmallValue = 8191;
constexpr uint32_t kRoundsInLane = 16;

// Whether e[0 .. count) all lie within +-kSmallValue.
__attribute__((target("avx2"))) bool all_small(const int32_t* e, uint32_t count) {
  __m256i lo = _mm256_set1_epi32(-kSmallValue), hi = _mm256_set1_epi32(kSmallValue);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i));
    lo = _mm256_min_epi32(lo, v);
    hi = _mm256_max_epi32(hi, v);
  }
  alignas(32) int32_t l[8], h[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(l), lo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(h), hi);
  bool small = true;
  for (int k = 0; k < 8; ++k) small = small && l[k] >= -kSmallValue && h[k] <= kSmallValue;
  for (; i < count; ++i) small = small && e[i] >= -kSmallValue && e[i] <= kSmallValue;
  return small;
}

// Lags 0 .. Order of the j in [0, count) (a multiple of 16), from e[0 .. count + Order)
// within +-kSmallValue: pairs of 16-bit products summed in 32-bit lanes, widened to 64
// bits every kRoundsInLane rounds; added to whole[].
template <uint32_t Order>
__attribute__((target("avx2"))) void sum_small_chunk(const int32_t* e, uint32_t count,
                                                     int64_t* whole) {
  alignas(32) int16_t v[kAutocorrelationChunk + Order + 16];
  const uint32_t needed = count + Order;
  uint32_t i = 0;
  for (; i + 16 <= needed; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i + 8));
    // packs works within 128-bit lanes: the 64-bit quarters then go back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(v + i), packed);
  }
  for (; i < needed; ++i) v[i] = static_cast<int16_t>(e[i]);
  __m256i wide[Order + 1];
  for (uint32_t k = 0; k <= Order; ++k) wide[k] = _mm256_setzero_si256();
  for (uint32_t j0 = 0; j0 < count; j0 += 16 * kRoundsInLane) {
    const uint32_t j1 = count - j0 < 16 * kRoundsInLane ? count : j0 + 16 * kRoundsInLane;
    __m256i lane[Order + 1];
    for (uint32_t k = 0; k <= Order; ++k) lane[k] = _mm256_setzero_si256();
    for (uint32_t j = j0; j < j1; j += 16) {
      const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(v + j));
      for (uint32_t k = 0; k <= Order; ++k) {
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j + k));
        lane[k] = _mm256_add_epi32(lane[k], _mm256_madd_epi16(x, y));
      }
    }
    for (uint32_t k = 0; k <= Order; ++k) {
      const __m256i low = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(lane[k]));
      const __m256i high = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(lane[k], 1));
      wide[k] = _mm256_add_epi64(wide[k], _mm256_add_epi64(low, high));
    }
  }
  for (uint32_t k = 0; k <= Order; ++k) {
    alignas(32) int64_t w[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), wide[k]);
    whole[k] += (w[0] + w[1]) + (w[2] + w[3]);
  }
}

// Lags 0 .. Order of the j in [0, count) (a multiple of 4), from e[0 .. count + Order),
// in double (exact: integers below 2^53); added to acc[].
template <uint32_t Order>
__attribute__((target("avx2"))) void sum_chunk(const int32_t* e, uint32_t count, __m256d* acc) {
  alignas(32) double d[kAutocorrelationChunk + Order + 4];
  const uint32_t needed = count + Order;
  uint32_t i = 0;
  for (; i + 4 <= needed; i += 4)
    _mm256_store_pd(d + i,
                    _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i))));
  for (; i < needed; ++i) d[i] = static_cast<double>(e[i]);
  for (uint32_t j = 0; j < count; j += 4) {
    const __m256d x = _mm256_load_pd(d + j);
    for (uint32_t k = 0; k <= Order; ++k)
      acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(x, _mm256_loadu_pd(d + j + k)));
  }
}

// Lags 0 .. Order of the j in [0, count) (a multiple of 4), from e[0 .. count + Order),
// each window converted to double as it is loaded (for few lags quicker than a
// converted copy); added to acc[].
template <uint32_t Order>
__attribute__((target("avx2"))) void sum_converting(const int32_t* e, uint32_t count,
                                                    __m256d* acc) {
  for (uint32_t j = 0; j < count; j += 4) {
    const __m256d x = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + j)));
    for (uint32_t k = 0; k <= Order; ++k) {
      const __m256d y =
          _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + j + k)));
      acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(x, y));
    }
  }
}

template <uint32_t Order>
__attribute__((target("avx2"))) void autocorrelate_avx2(const int32_t* e, uint32_t n, double* r) {
  __m256d acc[Order + 1];
  for (uint32_t k = 0; k <= Order; ++k) acc[k] = _mm256_setzero_pd();
  int64_t whole[Order + 1] = {};
  // Every product and sum below is an exact integer: any grouping gives the same r.
  // Four values e(j .. j+3) against e(j+k .. j+k+3) for every lag k, for j below `end`;
  // separate multiply and add (no FMA).
  const uint32_t end = n >= 4 + Order ? (n - Order - 4) / 4 * 4 + 4 : 0;
  uint32_t j = 0;
  // Chunks of 16-bit values by pairs of products (for the 3 lags of order 2 too: 0.65 of
  // the time of its double loop on music), the others in double.
  // Two large chunks in a row and the rest of a loud channel is not looked at again.
  const uint32_t end16 = n >= 16 + Order ? (n - Order - 16) / 16 * 16 + 16 : 0;
  unsigned large_in_a_row = 0;
  while (j < end16) {
    const uint32_t count = end16 - j < kAutocorrelationChunk ? end16 - j : kAutocorrelationChunk;
    const bool small = large_in_a_row < 2 && all_small(e + j, count + Order);
    large_in_a_row = small ? 0 : large_in_a_row + 1;
    if (small) {
      sum_small_chunk<Order>(e + j, count, whole);
    } else if constexpr (Order >= 4) {
      sum_chunk<Order>(e + j, count, acc);
    } else {
      sum_converting<Order>(e + j, count, acc);
    }
    j += count;
  }
  // The last values (end16 <= end).
  sum_converting<Order>(e + j, end - j, acc);
  j = end;
  int64_t tail[Order + 1] = {};
  for (; j < n; ++j) {
    const int64_t ej = e[j];
    for (uint32_t k = 0; k <= Order && j + k < n; ++k) tail[k] += ej * e[j + k];
  }
  for (uint32_t k = 0; k <= Order; ++k) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, acc[k]);
    r[k] =
        ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + static_cast<double>(whole[k] + tail[k]);
  }
}

}  // namespace

void compute_autocorrelation_avx2(const int32_t* e, uint32_t n, uint32_t order, double* r) {
  if (order == 2) return autocorrelate_avx2<2>(e, n, r);
  if (order == 8) return autocorrelate_avx2<8>(e, n, r);
  compute_autocorrelation_portable(e, n, order, r);
}

#endif

ORLEX_DISPATCH(void, compute_autocorrelation, compute_autocorrelation_portable,
               (const int32_t* e, uint32_t n, uint32_t order, double* r), (e, n, order, r))

void levinson_durbin(const double* r, uint32_t order, double* c) {
  // Every operation in this order. No guard: a zero or negative error energy is used
  // as it is.
  double q[kMaxLpcOrder + 1] = {1.0};
  double energy = r[0] == 0.0 ? 1.0 : r[0];
  for (uint32_t i = 1; i <= order; ++i) {
    double acc = 0.0;
    for (uint32_t j = 0; j < i; ++j) acc = acc - r[i - j] * q[j];
    const double k = acc / energy;
    for (uint32_t j = 0; j <= i / 2; ++j) {
      const double u = q[j];
      const double t = q[i - j];
      q[j] = u + t * k;
      q[i - j] = t + u * k;
    }
    energy = (1.0 - k * k) * energy;
  }
  for (uint32_t m = 0; m < order; ++m) c[m] = q[m + 1];
}

namespace {

// The tail of the windowed autocorrelation, from sample j on, and the lane sums.
void finish_windowed(const double* y, uint32_t n, uint32_t order, uint32_t j,
                     const double (*lanes)[4], double* r) {
  double tail[kMaxLpcOrder + 1] = {};
  for (; j < n; ++j)
    for (uint32_t k = 0; k <= order && j + k < n; ++k) tail[k] = tail[k] + y[j] * y[j + k];
  for (uint32_t k = 0; k <= order; ++k)
    r[k] = ((lanes[k][0] + lanes[k][1]) + (lanes[k][2] + lanes[k][3])) + tail[k];
}

}  // namespace

void compute_windowed_autocorrelation_portable(const double* y, uint32_t n, uint32_t order,
                                               double* r) {
  assert(order >= 1 && order <= kMaxLpcOrder);
  double lanes[kMaxLpcOrder + 1][4] = {};
  uint32_t j = 0;
  for (; j + 4 + order <= n; j += 4)
    for (uint32_t k = 0; k <= order; ++k)
      for (uint32_t l = 0; l < 4; ++l) lanes[k][l] = lanes[k][l] + y[j + l] * y[j + l + k];
  finish_windowed(y, n, order, j, lanes, r);
}

#if ORLEX_X86_64

namespace {

template <uint32_t Order>
__attribute__((target("avx2"))) void windowed_avx2(const double* y, uint32_t n, double* r) {
  __m256d acc[Order + 1];
  for (uint32_t k = 0; k <= Order; ++k) acc[k] = _mm256_setzero_pd();
  uint32_t j = 0;
  for (; j + 4 + Order <= n; j += 4) {
    const __m256d x = _mm256_loadu_pd(y + j);
    for (uint32_t k = 0; k <= Order; ++k)
      acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(x, _mm256_loadu_pd(y + j + k)));
  }
  alignas(32) double lanes[kMaxLpcOrder + 1][4];
  for (uint32_t k = 0; k <= Order; ++k) _mm256_store_pd(lanes[k], acc[k]);
  finish_windowed(y, n, Order, j, lanes, r);
}

}  // namespace

void compute_windowed_autocorrelation_avx2(const double* y, uint32_t n, uint32_t order, double* r) {
  if (order == 2) return windowed_avx2<2>(y, n, r);
  if (order == 8) return windowed_avx2<8>(y, n, r);
  compute_windowed_autocorrelation_portable(y, n, order, r);
}

#endif

ORLEX_DISPATCH(void, compute_windowed_autocorrelation, compute_windowed_autocorrelation_portable,
               (const double* y, uint32_t n, uint32_t order, double* r), (y, n, order, r))

void compute_lpc(const int32_t* e, uint32_t n, uint32_t order, double* c) {
  double r[kMaxLpcOrder + 1];
  compute_autocorrelation(e, n, order, r);
  levinson_durbin(r, order, c);
}

uint16_t float_to_half(float f) {
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t biased = (bits >> 23) & 0xFFu;
  const uint32_t fraction = bits & 0x7FFFFFu;
  constexpr uint16_t kInfinity = 0x7C00;
  if (biased == 255) {
    if (fraction == 0) return sign | kInfinity;
    if ((fraction >> 13) != 0) return static_cast<uint16_t>(sign | kInfinity | (fraction >> 13));
    return sign | kInfinity | 0x200;  // a NaN whose kept fraction bits would all be 0
  }
  const int32_t exponent = static_cast<int32_t>(biased) - 127;
  if (exponent >= 16) return sign | kInfinity;  // no clamping to the largest finite half
  if (exponent >= -14)
    return static_cast<uint16_t>(sign | ((exponent + 15) << 10) | (fraction >> 13));
  // Below 2^-14: a truncated half subnormal, |x| * 2^24 rounded down (exact in double).
  const double scaled = std::fabs(static_cast<double>(f)) * 16777216.0;
  return static_cast<uint16_t>(sign | static_cast<uint16_t>(std::floor(scaled)));
}

void quantise_coefficients(const double* c, uint32_t order, uint16_t* field) {
  for (uint32_t m = 0; m < order; ++m) field[m] = float_to_half(static_cast<float>(c[m]));
}

namespace {

// The fit of the mode's order to e, its field, and a, the coefficients read back from it.
void fit_field(const int32_t* e, uint32_t n, Mode mode, uint16_t* field, double* a) {
  const uint32_t order = lpc_order(mode);
  double c[kMaxLpcOrder];
  compute_lpc(e, n, order, c);
  quantise_coefficients(c, order, field);
  load_lpc_coefficients(field, order, a);
}

}  // namespace

void apply_lpc(const int32_t* e, uint32_t n, Mode mode, uint16_t* field, int32_t* r) {
  double a[kMaxLpcOrder];
  fit_field(e, n, mode, field, a);
  compute_residuals(e, n, a, mode, r);
}

uint32_t apply_lpc_split(const int32_t* e, uint32_t n, Mode mode, uint16_t* field, int32_t* r,
                         uint8_t* high, uint8_t* low) {
  double a[kMaxLpcOrder];
  fit_field(e, n, mode, field, a);
  if (mode == Mode::fast && allows_regrouping(a, mode))
    return order2_residual_codes(e, n, a, r, high, low);
  compute_residuals(e, n, a, mode, r);
  return split_codes(r, n, high, low);
}

void compute_residuals(const int32_t* e, uint32_t n, const double* a, Mode mode, int32_t* r) {
  // Under the bound every grouping of Q gives the same value, so the vectorised loop
  // is used; any other set takes the exact grouping.
  if (allows_regrouping(a, mode)) {
    compute_lpc_residuals_regrouped(e, n, a, mode, r);
  } else {
    compute_lpc_residuals(e, n, a, mode, r);
  }
}

}  // namespace orlex
