// Tests of residual coding: the entropy estimate, class bytes, escapes and the plane sections.
// SPDX-License-Identifier: MIT
#include "encoder/residual_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "common/codec/cpu_paths.h"
#include "common/codec/frame_math.h"
#include "common/codec/lpc_predict.h"
#include "common/codec/sections.h"
#include "common/format/bytes.h"

namespace orlex {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(EstimateEntropy, WorkedValues) {
  struct Case {
    Bytes data;
    double h;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 1.9999999999999998},       // not 2: 1/3 and -2/3 are rounded
      {{1, 2, 3, 4, 5}, 0x1.28f5c28f5c28fp+1},  // 2.32
      {{0, 1, 2, 3, 4, 5, 6, 7}, 3.0},
      {{7, 7, 7, 7, 7}, -0x1p-52},
      {{0xCE}, -0x1p-52},
      {{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 0x1.97b425ed097b3p+0},  // about 1.5926
  };
  for (const Case& c : cases) {
    EXPECT_EQ(estimate_entropy(c.data.data(), static_cast<uint32_t>(c.data.size())), c.h);
  }
  EXPECT_TRUE(std::isnan(estimate_entropy(nullptr, 0)));
  // The remainder of 1 to 3 bytes and the interleaved histograms count like one table.
  const Bytes odd = {9, 2, 3, 4, 9, 2, 3, 4, 9, 2, 3};
  const Bytes sorted = {2, 2, 2, 3, 3, 3, 4, 4, 9, 9, 9};
  EXPECT_EQ(estimate_entropy(odd.data(), 11), estimate_entropy(sorted.data(), 11));
}

// The class parity hangs on this value: the AVX2 loop must give the portable one bit for
// bit, on flat, skewed, sparse and single-value counts, tiny and frame-sized totals.
TEST(EstimateEntropy, AvxLoopGivesThePortableValueBitForBit) {
  if (!cpu_has_avx2_bmi2_fma()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(44);
  for (int t = 0; t < 2000; ++t) {
    uint32_t counts[256] = {};
    uint32_t total = 0;
    const int kind = t % 5;
    for (unsigned v = 0; v < 256; ++v) {
      uint32_t c = 0;
      if (kind == 0) c = rng() % 97;                                                   // flat
      if (kind == 1) c = static_cast<uint32_t>(6000.0 / (1 + v * v));                  // skewed
      if (kind == 2) c = rng() % 9 == 0 ? rng() % 24576 : 0;                           // sparse
      if (kind == 3) c = v == static_cast<unsigned>(t) % 256 ? 1 + rng() % 24576 : 0;  // one value
      if (kind == 4) c = rng() % 3;                                                    // tiny
      counts[v] = c;
      total += c;
    }
    const uint32_t count = t % 7 == 0 ? total + rng() % 5 : total;  // any total, 0 included
    const double portable = estimate_entropy_from_counts_portable(counts, count);
    const double avx2 = estimate_entropy_from_counts_avx2(counts, count);
    if (std::isnan(portable)) {
      EXPECT_TRUE(std::isnan(avx2)) << "case " << t;
    } else {
      ASSERT_EQ(std::bit_cast<uint64_t>(avx2), std::bit_cast<uint64_t>(portable)) << "case " << t;
    }
  }
  const uint32_t none[256] = {};
  EXPECT_TRUE(std::isnan(estimate_entropy_from_counts_avx2(none, 0)));
}

// The AVX2 count of a small alphabet gives count_bytes' counts and summary: every
// alphabet size up to the largest it takes (and one past, where it hands over), planes
// shorter than one 32-byte round, with tails, and longer than the 255 rounds its byte
// lanes hold, runs of one value that fill a lane to the brim, the top value present or not.
TEST(CountSmallBytes, TheAvx2CountIsTheByteCount) {
  if (!cpu_has_avx2_bmi2_fma()) GTEST_SKIP() << "no AVX2 here";
  uint64_t seed = 7;
  const auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  for (const unsigned limit : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
    for (const uint32_t n : {0u, 5u, 31u, 32u, 100u, 4096u, 255u * 32u + 7u, 24576u}) {
      for (const int kind : {0, 1, 2}) {  // spread, one value, without the top value
        SCOPED_TRACE(testing::Message() << "limit " << limit << " n " << n << " kind " << kind);
        Bytes plane(n);
        for (uint8_t& b : plane) {
          const uint32_t v = kind == 1 ? limit - 1 : next() % limit;
          b = static_cast<uint8_t>(kind == 2 && v == limit - 1 && limit > 1 ? 0 : v);
        }
        uint32_t want[256], got[256];
        const HistogramSummary hw = count_bytes(want, plane.data(), n);
        const HistogramSummary hg = count_small_bytes_avx2(got, plane.data(), n, limit);
        EXPECT_TRUE(std::equal(want, want + 256, got));
        EXPECT_EQ(hg.max_symbol, hw.max_symbol);
        EXPECT_EQ(hg.max_count, hw.max_count);
        EXPECT_EQ(hg.distinct, hw.distinct);
      }
    }
  }
}

// Both splits give each code's bytes, the escape mark for codes from 65535 up, and the
// largest code, for any residuals: codes past 16 bits, the extremes, every length
// modulo the AVX2 loop's 32-code rounds, the largest code in a round or in the tail.
TEST(SplitCodes, BothFormsGiveTheBytesAndTheEscapeMark) {
  uint64_t seed = 11;
  const auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 32);
  };
  for (const uint32_t bits : {1u, 8u, 12u, 16u, 17u, 32u}) {
    for (uint32_t n = 0; n <= 70; n += (n < 40 ? 1 : 7)) {
      for (const uint32_t extra : {0u, 4096u}) {
        const uint32_t len = n + extra;
        std::vector<int32_t> r(len);
        for (int32_t& v : r) {
          const uint32_t u = bits == 32 ? next() : next() & ((1u << bits) - 1);
          v = unzigzag(u);
        }
        if (len > 3 && bits == 32) r[len / 2] = INT32_MIN, r[len - 1] = INT32_MAX;
        SCOPED_TRACE(testing::Message() << "bits " << bits << " n " << len);
        Bytes h1(len), l1(len), h2(len), l2(len);
        const uint32_t m1 = split_codes_portable(r.data(), len, h1.data(), l1.data());
        // The reference: each code's two bytes, the escape mark from 65535 up.
        uint32_t zmax = 0;
        Bytes high(len), low(len);
        for (uint32_t i = 0; i < len; ++i) {
          const uint32_t z = zigzag(r[i]);
          zmax = std::max(zmax, z);
          high[i] = z >= 65535 ? 0xFF : static_cast<uint8_t>(z >> 8);
          low[i] = z >= 65535 ? 0xFF : static_cast<uint8_t>(z);
        }
        EXPECT_EQ(m1, zmax);
        EXPECT_EQ(h1, high);
        EXPECT_EQ(l1, low);
        if (!cpu_has_avx2_bmi2_fma()) continue;
        const uint32_t m2 = split_codes_avx2(r.data(), len, h2.data(), l2.data());
        EXPECT_EQ(m2, zmax);
        EXPECT_EQ(h2, high);
        EXPECT_EQ(l2, low);
      }
    }
  }
}

// Fast mode's one pass (each vector form) gives the residuals of the exact grouping and
// the planes and largest code of split_codes, for coefficient sets across the regrouping bound
// (large ones, subnormal ones, zeros), inputs small and at the full range of the fixed predictor's
// output (codes past 16 bits, escapes), every length modulo its 32-sample rounds after the two
// unpredicted samples.
TEST(Order2ResidualCodes, OnePassGivesTheResidualsAndPlanesOfTheTwoPasses) {
  const double sets[][2] = {{-1.5, 0.5625},
                            {1.99951171875, -0.99951171875},
                            {0.0, 0.0},
                            {-1000.0, 1000.5},
                            {5.9604644775390625e-08, -5.9604644775390625e-08},
                            {-0.0999755859375, 0.333251953125}};
  std::mt19937 rng(29);
  for (const auto& a : sets) {
    ASSERT_TRUE(allows_regrouping(a, Mode::fast));
    for (const int32_t range : {100, 262140}) {
      for (uint32_t n = 0; n <= 110; n += (n < 70 ? 1 : 13)) {
        for (const uint32_t extra : {0u, 24576u - 110u}) {
          const uint32_t len = n + extra;
          std::uniform_int_distribution<int32_t> value(-range, range);
          std::vector<int32_t> e(len);
          for (int32_t& v : e) v = value(rng);
          SCOPED_TRACE(testing::Message()
                       << a[0] << " " << a[1] << " range " << range << " n " << len);
          std::vector<int32_t> exact(len), r1(len), r2(len, -7), r3(len, -7);
          compute_lpc_residuals(e.data(), len, a, Mode::fast, exact.data());
          Bytes h1(len), l1(len), h2(len), l2(len), h3(len), l3(len);
          const uint32_t m1 =
              order2_residual_codes_portable(e.data(), len, a, r1.data(), h1.data(), l1.data());
          EXPECT_EQ(r1, exact);
          Bytes high(len), low(len);
          EXPECT_EQ(m1, split_codes_portable(exact.data(), len, high.data(), low.data()));
          EXPECT_EQ(h1, high);
          EXPECT_EQ(l1, low);
          limit_cpu_paths(CpuPaths::portable);
          EXPECT_EQ(order2_residual_codes(e.data(), len, a, r3.data(), h3.data(), l3.data()), m1);
          limit_cpu_paths(CpuPaths::avx512);
          EXPECT_EQ(r3, exact);
          EXPECT_EQ(h3, high);
          EXPECT_EQ(l3, low);
          const bool avx2 = cpu_has_avx2_bmi2_fma(), avx512 = cpu_has_avx512();
          for (const auto form : {order2_residual_codes_avx2, order2_residual_codes_avx512}) {
            if (!(form == order2_residual_codes_avx512 ? avx512 : avx2)) continue;
            std::fill(r2.begin(), r2.end(), -7);
            EXPECT_EQ(form(e.data(), len, a, r2.data(), h2.data(), l2.data()), m1);
            EXPECT_EQ(r2, exact);
            EXPECT_EQ(h2, high);
            EXPECT_EQ(l2, low);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orlex
