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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "common/codec/cpu_paths.h"
#include "common/codec/lpc_predict.h"
#include "common/format/bytes.h"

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

#if defined(__x86_64__) || defined(__i386__)

namespace {

// Values converted to double once, a chunk at a time, instead of once a lag.
constexpr uint32_t kAutocorrelationChunk = 512;

template <uint32_t Order>
__attribute__((target("avx2"))) void autocorrelate_avx2(const int32_t* e, uint32_t n, double* r) {
  __m256d acc[Order + 1];
  for (uint32_t k = 0; k <= Order; ++k) acc[k] = _mm256_setzero_pd();
  // Four values e(j .. j+3) against e(j+k .. j+k+3) for every lag k, for j below `end`;
  // separate multiply and add (no FMA), though the sums are exact in any order.
  const uint32_t end = n >= 4 + Order ? (n - Order - 4) / 4 * 4 + 4 : 0;
  if constexpr (Order < 4) {
    // Few lags: converting each window as it is loaded costs less than a pass.
    for (uint32_t j = 0; j < end; j += 4) {
      const __m256d x =
          _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + j)));
      for (uint32_t k = 0; k <= Order; ++k) {
        const __m256d y =
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + j + k)));
        acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(x, y));
      }
    }
  } else {
    alignas(32) double d[kAutocorrelationChunk + Order + 4];
    for (uint32_t base = 0; base < end; base += kAutocorrelationChunk) {
      const uint32_t stop = end - base < kAutocorrelationChunk ? end : base + kAutocorrelationChunk;
      const uint32_t needed = stop - base + Order;  // e(base) .. e(stop + Order - 1)
      uint32_t i = 0;
      for (; i + 4 <= needed; i += 4)
        _mm256_store_pd(
            d + i,
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + base + i))));
      for (; i < needed; ++i) d[i] = static_cast<double>(e[base + i]);
      for (uint32_t j = 0; j < stop - base; j += 4) {
        const __m256d x = _mm256_load_pd(d + j);
        for (uint32_t k = 0; k <= Order; ++k)
          acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(x, _mm256_loadu_pd(d + j + k)));
      }
    }
  }
  int64_t tail[Order + 1] = {};
  for (uint32_t j = end; j < n; ++j) {
    const int64_t ej = e[j];
    for (uint32_t k = 0; k <= Order && j + k < n; ++k) tail[k] += ej * e[j + k];
  }
  for (uint32_t k = 0; k <= Order; ++k) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, acc[k]);
    r[k] = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + static_cast<double>(tail[k]);
  }
}

}  // namespace

void compute_autocorrelation_avx2(const int32_t* e, uint32_t n, uint32_t order, double* r) {
  if (order == 2) return autocorrelate_avx2<2>(e, n, r);
  if (order == 8) return autocorrelate_avx2<8>(e, n, r);
  compute_autocorrelation_portable(e, n, order, r);
}

#else

void compute_autocorrelation_avx2(const int32_t* e, uint32_t n, uint32_t order, double* r) {
  compute_autocorrelation_portable(e, n, order, r);
}

#endif

void compute_autocorrelation(const int32_t* e, uint32_t n, uint32_t order, double* r) {
  if (avx2_paths_on()) return compute_autocorrelation_avx2(e, n, order, r);
  compute_autocorrelation_portable(e, n, order, r);
}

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

#if defined(__x86_64__) || defined(__i386__)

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

#else

void compute_windowed_autocorrelation_avx2(const double* y, uint32_t n, uint32_t order, double* r) {
  compute_windowed_autocorrelation_portable(y, n, order, r);
}

#endif

void compute_windowed_autocorrelation(const double* y, uint32_t n, uint32_t order, double* r) {
  if (avx2_paths_on()) return compute_windowed_autocorrelation_avx2(y, n, order, r);
  compute_windowed_autocorrelation_portable(y, n, order, r);
}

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

void apply_lpc(const int32_t* e, uint32_t n, Mode mode, OutputCursor& out, int32_t* r) {
  const uint32_t order = lpc_order(mode);
  double c[kMaxLpcOrder];
  compute_lpc(e, n, order, c);

  uint16_t field[kMaxLpcOrder];
  double a[kMaxLpcOrder];
  for (uint32_t m = 0; m < order; ++m) field[m] = float_to_half(static_cast<float>(c[m]));
  load_lpc_coefficients(field, order, a);

  assert(out.room() >= 2 * order);
  for (uint32_t m = 0; m < order; ++m) store_le16(out.at() + 2 * m, field[m]);
  out.cursor += 2 * order;

  compute_residuals(e, n, a, mode, r);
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
