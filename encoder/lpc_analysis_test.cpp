// Tests of the LPC analysis: autocorrelation, Levinson-Durbin, truncating binary16, apply_lpc.
// SPDX-License-Identifier: MIT
#include "encoder/lpc_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/codec/cpu_paths.h"
#include "common/codec/lpc_predict.h"

namespace orlex {
namespace {

// Checks the analysis in the order the data takes: the conversion to binary16, the fit, the stored
// field and the residuals, then the loops underneath. Hand-sized cases pin exact results. Random
// sweeps compare a fast path with a slower reference: the AVX2 sums with the portable ones, the
// residuals with the exact grouping, the conversion with half_to_float. Comparisons are exact
// wherever the operation order or integer arithmetic fixes the result. The generators have fixed
// seeds, so each run sees the same input.
TEST(FloatToHalf, WorkedValues) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float f;
    uint16_t h;
  };
  // Two rows traced: 3.0e-6 lies below 2^-14, so it is scaled by 2^24 to 50.33 and cut to 50,
  // 0x0032. 65535.99 has exponent 15 and keeps its top ten fraction bits, giving 0x7BFF, where
  // rounding to nearest would give infinity.
  const Case cases[] = {
      {0.1f, 0x2E66},
      {-2.5f, 0xC100},
      {70000.0f, 0x7C00},
      {3.0e-6f, 0x0032},
      {1.0e-8f, 0x0000},
      {-1.0e-8f, 0x8000},
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {65504.0f, 0x7BFF},
      {65535.99f, 0x7BFF},
      {-65535.99f, 0xFBFF},
      {65536.0f, 0x7C00},
      {inf, 0x7C00},
      {-inf, 0xFC00},
      {1.0f, 0x3C00},
      {0x1p-14f, 0x0400},
      {0x1.ffcp-15f, 0x03FF},
      {0x1p-24f, 0x0001},
      {0x1.fp-25f, 0x0000},
      {0x1p-149f, 0x0000},
      {std::bit_cast<float>(0x7FC00000u), 0x7E00},  // NaN: top fraction bits kept
      {std::bit_cast<float>(0xFF802000u), 0xFC01},
      {std::bit_cast<float>(0x7F800001u), 0x7E00},  // NaN whose kept bits are 0
  };
  for (const Case& c : cases) EXPECT_EQ(float_to_half(c.f), c.h) << c.f;
}

TEST(FloatToHalf, EveryHalfSurvivesAndTruncationNeverGrows) {
  for (uint32_t h = 0; h < 65536; ++h) {
    if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0) continue;  // NaN payloads: see above
    // Comparing bit patterns rather than values keeps the two zeros apart, 0x0000 and 0x8000. Both
    // infinities pass through here as well.
    EXPECT_EQ(float_to_half(half_to_float(static_cast<uint16_t>(h))), h) << std::hex << h;
  }
  std::mt19937 rng(9);
  for (int i = 0; i < 100000; ++i) {
    // Exponents from 2^-30 to 2^19: subnormal halves, normal halves and infinities.
    const uint32_t bits = (rng() & 0x807FFFFFu) | ((97u + rng() % 50) << 23);
    // The mask keeps a random sign and fraction, and the biased exponent runs from 97 to 146, so f
    // is never zero, infinite or NaN.
    const float f = std::bit_cast<float>(bits);
    const uint16_t h = float_to_half(f);
    const float back = half_to_float(h);
    if (std::fabs(f) >= 65536.0f) {
      ASSERT_EQ(h & 0x7FFF, 0x7C00) << f;  // infinity, no clamping
      continue;
    }
    // Equality is allowed, since a value whose cut bits are all 0 comes back unchanged.
    ASSERT_LE(std::fabs(back), std::fabs(f)) << f;
    // The next half up in magnitude already exceeds f (unless f is past the largest).
    if ((h & 0x7FFF) < 0x7BFF) {
      // Adding 1 to the pattern is one step up in magnitude for either sign, also across an
      // exponent: 0x03FF, the largest subnormal, is followed by 0x0400, the smallest normal.
      ASSERT_GT(std::fabs(half_to_float(static_cast<uint16_t>(h + 1))), std::fabs(f)) << f;
    }
  }
}

TEST(ComputeLpc, WorkedFits) {
  // An empty r or c means that the case does not check it; the field is compared for every case.
  struct Case {
    std::vector<int32_t> e;
    uint32_t order;
    std::vector<double> r;  // autocorrelation
    std::vector<double> c;
    std::vector<uint16_t> field;
  };
  // With 40 values this is the one case long enough for the vector loops: at order 8 they start at
  // 12 values, the 16-bit chunks at 24. The other cases have at most five values and run through
  // the scalar tail alone.
  const std::vector<int32_t> tone = {-30,   906,   1702,  2347,  2783,  2968,  2947,  2604,
                                     2030,  1275,  405,   -502,  -1306, -2053, -2615, -2944,
                                     -3011, -2750, -2302, -1647, -844,  33,    906,   1757,
                                     2392,  2813,  2984,  2887,  2591,  2005,  1242,  368,
                                     -538,  -1399, -2076, -2627, -2941, -2993, -2778, -2256};
  // The second case traced: lags 3000, 2000, 1100 give a first k of -2/3 and an energy of 1666.67.
  // The second step has acc = -1100 + 2000 * 2/3 = 233.33, so k = 0.14, and c0 = -2/3 * 1.14 =
  // -0.76. Silence and empty input have r[0] = 0, which the recursion replaces by an energy of 1,
  // so the coefficients are 0 and not NaN.
  const Case cases[] = {
      {{1, 1}, 2, {2, 1, 0}, {-2.0 / 3.0, 1.0 / 3.0}, {0xB955, 0x3555}},
      {{10, 20, 30, 40},
       2,
       {3000, 2000, 1100},
       {-0.7599999999999999, 0.13999999999999996},
       {0xBA14, 0x307A}},
      {{100, -50, 25, -12, 6}, 2, {}, {}, {0x37FF, 0x1CB0}},
      {{0, 0, 0, 0}, 2, {0, 0, 0}, {0, 0}, {0, 0}},
      {{}, 8, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{5}, 8, {25, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      // Pinned from an independent implementation of the recursion.
      {tone,
       8,
       {},
       {-0x1.56a9d0158bad0p+0, 0x1.0b42a7123b0fep-2, 0x1.d95a388a2af6ap-4, 0x1.15a097619d63dp-4,
        0x1.1f0507297f40fp-5, 0x1.cd2ab44329426p-8, 0x1.58e9309c38624p-5, -0x1.517ce742a82c8p-7},
       {0xBD5A, 0x342D, 0x2F65, 0x2C56, 0x287C, 0x1F34, 0x2963, 0xA145}},
  };
  for (const Case& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.e.size());
    if (!c.r.empty()) {
      double r[kMaxLpcOrder + 1];
      compute_autocorrelation(c.e.data(), n, c.order, r);
      // The lags are sums of integers held exactly in a double, so no tolerance is needed.
      EXPECT_EQ(std::vector<double>(r, r + c.order + 1), c.r);
    }
    double coefs[kMaxLpcOrder];
    compute_lpc(c.e.data(), n, c.order, coefs);
    if (!c.c.empty()) {
      EXPECT_EQ(std::vector<double>(coefs, coefs + c.order), c.c);
    }
    std::vector<uint16_t> field(c.order);
    // The same narrowing as quantise_coefficients: first to float, then truncated. The field also
    // tells -0 from +0, which the comparison of doubles above does not.
    for (uint32_t m = 0; m < c.order; ++m) field[m] = float_to_half(static_cast<float>(coefs[m]));
    EXPECT_EQ(field, c.field);
  }
}

TEST(ApplyLpc, WritesFieldAndResiduals) {
  struct Case {
    Mode mode;
    std::vector<int32_t> e;
    std::vector<uint16_t> field;
    std::vector<int32_t> r;
  };
  // The second case traced: the field reads back as -0.759766 and 0.139893, so the prediction for
  // 30 is 0.759766 * 20 - 0.139893 * 10 = 13.796, cut to 13, and the residual is 17. The cut goes
  // toward zero: in the third case -12 is predicted as -12.26, cut to -12, and leaves 0.
  const Case cases[] = {
      {Mode::fast, {1, 1}, {0xB955, 0x3555}, {1, 1}},
      {Mode::fast, {10, 20, 30, 40}, {0xBA14, 0x307A}, {10, 20, 17, 21}},
      {Mode::fast, {100, -50, 25, -12, 6}, {0x37FF, 0x1CB0}, {100, -50, 1, 0, 1}},
      {Mode::fast, {}, {0, 0}, {}},
      {Mode::normal,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.e.size());
    // The extra entry leaves room for a guard value behind the field even at the largest order.
    uint16_t field[kMaxLpcOrder + 1];
    std::fill(field, field + kMaxLpcOrder + 1, 0xABCD);
    std::vector<int32_t> r(n);
    apply_lpc(c.e.data(), n, c.mode, field, r.data());
    EXPECT_EQ(std::vector<uint16_t>(field, field + lpc_order(c.mode)), c.field);
    EXPECT_EQ(field[lpc_order(c.mode)], 0xABCD);  // nothing written past the field
    EXPECT_EQ(r, c.r);
  }
}

// Whatever the signal, the residuals are the ones the exact grouping gives with the
// stored coefficients (the regrouped loop must not change a single value).
TEST(ApplyLpc, ResidualsMatchExactGroupingOnLoudSignals) {
  std::mt19937 rng(11);
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    for (int s = 0; s < 20; ++s) {
      // Twenty consecutive lengths just below the full frame meet every remainder modulo 16, so
      // the ends of vectorised loops are covered too.
      const uint32_t n = max_frame_pairs(mode) - s;
      std::vector<int32_t> e(n);
      for (uint32_t i = 0; i < n; ++i) {
        // Each signal changes frequency, loudness and noise together: s = 0 is a bare quiet tone,
        // s = 19 a loud one with noise of +-475.
        const double tone = std::sin(i * (0.01 + 0.05 * s)) * (s % 2 ? 262140.0 : 1000.0);
        e[i] = static_cast<int32_t>(tone) + static_cast<int32_t>(rng() % (1u + s * 50)) - s * 25;
      }
      std::vector<int32_t> r(n), exact(n);
      uint16_t field[kMaxLpcOrder];
      apply_lpc(e.data(), n, mode, field, r.data());
      double a[kMaxLpcOrder];
      // The reference must start from the field, not from the fitted doubles: truncation has
      // changed the coefficients, and the residuals belong to the stored ones.
      load_lpc_coefficients(field, lpc_order(mode), a);
      // For coefficients that fail allows_regrouping, apply_lpc calls this same function; the
      // comparison tells something for those that pass.
      compute_lpc_residuals(e.data(), n, a, mode, exact.data());
      ASSERT_EQ(r, exact) << "signal " << s;
    }
  }
}

// Values of the 16-bit path (within +-8191), of the double path, and both in one frame:
// the 16-bit sums must be as exact as the others, at their bound and one past it.
enum class Magnitudes { full, extremes, small, small_extremes, mixed, at_bound };

std::vector<int32_t> autocorrelation_input(uint32_t n, Magnitudes m, std::mt19937& rng) {
  std::vector<int32_t> e(n);
  for (uint32_t i = 0; i < n; ++i) {
    // The cast comes before the subtraction so that the result is signed: 0 .. 524280 becomes
    // -262140 .. 262140.
    const int32_t full = static_cast<int32_t>(rng() % 524281) - 262140;
    const int32_t small = static_cast<int32_t>(rng() % 16383) - 8191;
    switch (m) {
      case Magnitudes::full:
        e[i] = full;
        break;
      // The largest sums (about 2^50) must still be exact.
      case Magnitudes::extremes:
        e[i] = rng() & 1 ? 262140 : -262140;
        break;
      case Magnitudes::small:
        e[i] = small;
        break;
      // The largest pairs of 16-bit products, summed over a whole lane's rounds.
      case Magnitudes::small_extremes:
        // At lag 0 every product is positive: a pair is 2 * 8191^2 = 134184962, and 16 rounds
        // reach 2146959392, just below the 2^31 limit of a signed lane.
        e[i] = rng() & 1 ? 8191 : -8191;
        break;
      // Small chunks beside chunks with one large value, at chunk edges and inside.
      case Magnitudes::mixed:
        e[i] = (i % 1500 == 511 || i % 1500 == 700 || i % 1500 == 1031) ? full : small;
        break;
      case Magnitudes::at_bound:
        // 8192 still fits 16 bits, so packing would not reveal it, but 16 rounds of its pairs make
        // exactly 2^31 and overflow the lane. It stands at i = 3, 1000, 1997 and so on, with
        // alternating sign.
        e[i] = i % 997 == 3 ? (i & 1 ? 8192 : -8192) : -8191;
        break;
    }
  }
  return e;
}

TEST(ComputeAutocorrelation, AvxLoopMatchesIntegerSums) {
  std::mt19937 rng(12);
  // Orders 2 and 8 have their own AVX2 loops; order 5 covers the general loop, to which the AVX2
  // entry point falls back.
  for (const uint32_t order : {2u, 8u, 5u}) {
    // For order 8 the lengths straddle the first step of four (n = 12) and the first 16-bit chunk
    // (n = 24).
    for (const uint32_t n : {0u, 1u, 3u, 9u, 12u, 13u, 23u, 24u, 25u, 40u, 1001u, 4096u, 24576u}) {
      for (const Magnitudes m :
           {Magnitudes::full, Magnitudes::extremes, Magnitudes::small, Magnitudes::small_extremes,
            Magnitudes::mixed, Magnitudes::at_bound}) {
        const std::vector<int32_t> e = autocorrelation_input(n, m, rng);
        double portable[kMaxLpcOrder + 1], avx2[kMaxLpcOrder + 1], chosen[kMaxLpcOrder + 1];
        double chosen_portable[kMaxLpcOrder + 1];
        compute_autocorrelation_portable(e.data(), n, order, portable);
        compute_autocorrelation_avx2(e.data(), n, order, avx2);
        compute_autocorrelation(e.data(), n, order, chosen);
        limit_cpu_paths(CpuPaths::portable);
        compute_autocorrelation(e.data(), n, order, chosen_portable);
        // The limit has to be raised again, or the next round's `chosen` would be held to the
        // portable loop as well.
        limit_cpu_paths(CpuPaths::avx512);
        for (uint32_t k = 0; k <= order; ++k) {
          EXPECT_EQ(avx2[k], portable[k]) << order << " " << n << " " << k;
          EXPECT_EQ(chosen[k], portable[k]) << order << " " << n << " " << k;
          EXPECT_EQ(chosen_portable[k], portable[k]) << order << " " << n << " " << k;
          if (k >= n) {
            // A lag at or beyond the length has no products, so its sum is an exact 0.
            EXPECT_EQ(portable[k], 0.0);
          }
        }
      }
    }
  }
}

TEST(ComputeWindowedAutocorrelation, AvxLoopMatchesPortableBitForBit) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> value(-262140.0, 262140.0);
  for (const uint32_t order : {2u, 8u, 5u}) {
    for (const uint32_t n : {0u, 1u, 3u, 9u, 12u, 13u, 14u, 1001u, 24576u}) {
      std::vector<double> y(n);
      // These sums round, unlike the integer ones, so a changed grouping can show in the last
      // bits.
      for (double& v : y) v = value(rng) * (rng() % 7 == 0 ? 1e-6 : 1.0);  // uneven magnitudes
      double portable[kMaxLpcOrder + 1], avx2[kMaxLpcOrder + 1], chosen[kMaxLpcOrder + 1];
      compute_windowed_autocorrelation_portable(y.data(), n, order, portable);
      compute_windowed_autocorrelation_avx2(y.data(), n, order, avx2);
      compute_windowed_autocorrelation(y.data(), n, order, chosen);
      for (uint32_t k = 0; k <= order; ++k) {
        // The lanes and the tail fix the order of summation: equal, not merely close.
        EXPECT_EQ(std::bit_cast<uint64_t>(avx2[k]), std::bit_cast<uint64_t>(portable[k]))
            << order << " " << n << " " << k;
        EXPECT_EQ(std::bit_cast<uint64_t>(chosen[k]), std::bit_cast<uint64_t>(portable[k]));
        long double exact = 0;
        // Both loops share finish_windowed, so their agreement alone would not reveal an error
        // there; this plain sum is independent. The tolerance scales with lag 0, which bounds the
        // other lags, because those can cancel to nearly 0. The added 1 keeps it above zero for
        // empty input.
        for (uint32_t j = 0; j + k < n; ++j) exact += static_cast<long double>(y[j]) * y[j + k];
        EXPECT_NEAR(static_cast<double>(exact), portable[k], 1e-9 * (1 + std::fabs(portable[0])));
      }
    }
  }
}

TEST(LevinsonDurbin, IsTheRecursionOfComputeLpc) {
  std::mt19937 rng(14);
  std::vector<int32_t> e(3000);
  // A two-tap recursion driven by noise of +-100. It is stable, its poles having magnitude
  // sqrt(0.8), about 0.89, so the values stay bounded.
  for (uint32_t i = 2; i < e.size(); ++i)
    e[i] = static_cast<int32_t>(1.6 * e[i - 1] - 0.8 * e[i - 2]) +
           static_cast<int32_t>(rng() % 201) - 100;
  for (const uint32_t order : {2u, 8u}) {
    double r[kMaxLpcOrder + 1], via_r[kMaxLpcOrder], direct[kMaxLpcOrder];
    compute_autocorrelation(e.data(), static_cast<uint32_t>(e.size()), order, r);
    levinson_durbin(r, order, via_r);
    compute_lpc(e.data(), static_cast<uint32_t>(e.size()), order, direct);
    for (uint32_t m = 0; m < order; ++m)
      EXPECT_EQ(std::bit_cast<uint64_t>(via_r[m]), std::bit_cast<uint64_t>(direct[m]));
    if (order == 2) {  // the generating filter, near enough
      // The signs are opposite to the generator's, because the residual is e(i) + c0 e(i-1) + c1
      // e(i-2). The noise and the finite length leave a small deviation.
      EXPECT_NEAR(direct[0], -1.6, 0.05);
      EXPECT_NEAR(direct[1], 0.8, 0.05);
    }
  }
}

}  // namespace
}  // namespace orlex
