// Tests of the shared LPC arithmetic: binary16 decoding, T, Q on pinned vectors, the fast paths.
// SPDX-License-Identifier: MIT
#include "common/codec/lpc_predict.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/codec/cpu_paths.h"

namespace orlex {
namespace {

// The caps under which the dispatching loops are run and compared: every form the
// machine has (the ones above what it runs fall back to the best it has).
constexpr CpuPaths kEveryCap[] = {CpuPaths::portable, CpuPaths::sse41, CpuPaths::avx2_bmi2_fma,
                                  CpuPaths::avx512};

// Independent reading of a binary16 pattern, from its value formula.
double half_value(uint16_t h) {
  const int sign = (h >> 15) ? -1 : 1;
  const int exponent = (h >> 10) & 0x1F;
  const int fraction = h & 0x3FF;
  if (exponent == 0) return sign * std::ldexp(fraction, -24);
  return sign * std::ldexp(1024 + fraction, exponent - 25);
}

TEST(HalfToFloat, AllPatterns) {
  for (uint32_t h = 0; h < 65536; ++h) {
    const float f = half_to_float(static_cast<uint16_t>(h));
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    EXPECT_EQ(bits >> 31, h >> 15) << std::hex << h;
    const uint32_t exponent = (h >> 10) & 0x1F, fraction = h & 0x3FF;
    if (exponent == 31 && fraction == 0) {
      EXPECT_TRUE(std::isinf(f)) << std::hex << h;
    } else if (exponent == 31) {
      ASSERT_TRUE(std::isnan(f)) << std::hex << h;
      EXPECT_EQ(bits & 0x7FFFFF, fraction << 13) << std::hex << h;  // the payload is kept
    } else {
      EXPECT_EQ(static_cast<double>(f), half_value(static_cast<uint16_t>(h))) << std::hex << h;
    }
  }
}

TEST(HalfToFloat, WorkedValues) {
  struct Case {
    uint16_t h;
    double v;
  };
  const Case cases[] = {{0x0001, std::ldexp(1.0, -24)},
                        {0x0400, std::ldexp(1.0, -14)},
                        {0x7BFF, 65504.0},
                        {0xFC00, -std::numeric_limits<double>::infinity()},
                        {0x2E66, 0.0999755859375},
                        {0xC100, -2.5},
                        {0x0032, 50 * std::ldexp(1.0, -24)},
                        {0xB955, -0.66650390625},
                        {0x3555, 0.333251953125}};
  for (const Case& c : cases) EXPECT_EQ(static_cast<double>(half_to_float(c.h)), c.v) << c.h;
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
}

TEST(TruncatePrediction, TowardZeroAndOutOfRange) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double q;
    int32_t t;
  };
  const Case cases[] = {{-2.7, -2},
                        {2.7, 2},
                        {-0.9, 0},
                        {2147483647.9, INT32_MAX},
                        {-2147483648.0, INT32_MIN},
                        {-2147483648.9, INT32_MIN},
                        {2147483648.0, INT32_MIN},
                        {-2147483649.0, INT32_MIN},
                        {inf, INT32_MIN},
                        {-inf, INT32_MIN},
                        {std::numeric_limits<double>::quiet_NaN(), INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(truncate_prediction(c.q), c.t) << c.q;
}

TEST(PredictLpc, PinnedValues) {
  struct Case {
    Mode mode;
    std::vector<uint16_t> field;
    std::vector<int32_t> e;
    uint32_t i;
    double q;
  };
  const Case cases[] = {
      {Mode::fast, {0xBA14, 0x307A}, {10, 20, 30, 40}, 2, 13.79638671875},
      {Mode::fast, {0xBA14, 0x307A}, {10, 20, 30, 40}, 3, 19.9951171875},
      {Mode::fast, {0x37FF, 0x1CB0}, {100, -50, 25, -12, 6}, 3, -12.2650146484375},
      // The nested grouping gives ...ecp+30; summing the taps in a row would give ...edp+30.
      {Mode::normal,
       {0x2f37, 0xe4ad, 0xc7f2, 0xee64, 0x97a6, 0x8462, 0x829c, 0x487d},
       {-1168, 35397, 11619, -241494, 170269, -199830, 143542, 162707, -41378},
       8,
       0x1.323d776f329ecp+30},
      {Mode::normal,
       {0x56a8, 0xcca1, 0xeb74, 0x6a63, 0x8ea7, 0x8195, 0x3e49, 0x058e},
       {207523, -114877, -102807, -158796, -204157, 105712, -100179, -27250, 242689},
       8,
       0x1.ff45fe150b032p+29},
  };
  for (const Case& c : cases) {
    double a[kMaxLpcOrder];
    load_lpc_coefficients(c.field.data(), lpc_order(c.mode), a);
    EXPECT_EQ(predict_lpc(a, c.mode, c.e.data(), c.i), c.q);
  }
}

// Coefficient sets of every kind: small, near the regrouping bound, huge, infinite, NaN.
std::vector<std::vector<uint16_t>> coefficient_sets(Mode mode, std::mt19937& rng) {
  const uint32_t order = lpc_order(mode);
  std::vector<std::vector<uint16_t>> sets;
  sets.push_back(std::vector<uint16_t>(order, 0));
  sets.push_back(std::vector<uint16_t>(order, 0x7C00));  // infinity
  sets.push_back(std::vector<uint16_t>(order, 0x7E00));  // NaN
  sets.push_back(std::vector<uint16_t>(order, 0x7BFF));  // 65504
  for (int s = 0; s < 40; ++s) {
    std::vector<uint16_t> h(order);
    for (uint16_t& v : h) v = static_cast<uint16_t>(rng() & (s % 2 ? 0xFBFF : 0xBBFF));
    sets.push_back(h);
  }
  for (int s = 0; s < 40; ++s) {  // audio-like: magnitudes up to 4, under the bound
    std::vector<uint16_t> h(order);
    for (uint16_t& v : h) v = static_cast<uint16_t>((rng() & 0x83FF) | ((rng() % 17) << 10));
    sets.push_back(h);
  }
  return sets;
}

std::vector<int32_t> random_e(uint32_t n, std::mt19937& rng) {
  std::vector<int32_t> e(n);
  std::uniform_int_distribution<int32_t> d(-262140, 262140);
  for (int32_t& v : e) v = d(rng);
  return e;
}

TEST(LpcResiduals, RestoreInvertsEveryCoefficientSet) {
  std::mt19937 rng(3);
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    for (const auto& field : coefficient_sets(mode, rng)) {
      double a[kMaxLpcOrder];
      load_lpc_coefficients(field.data(), lpc_order(mode), a);
      for (const uint32_t n : {0u, 1u, lpc_order(mode), lpc_order(mode) + 1, 300u}) {
        const std::vector<int32_t> e = random_e(n, rng);
        std::vector<int32_t> r(n);
        compute_lpc_residuals(e.data(), n, a, mode, r.data());
        for (uint32_t i = 0; i < std::min(n, lpc_order(mode)); ++i) EXPECT_EQ(r[i], e[i]);
        std::vector<int32_t> back = r;
        restore_lpc(back.data(), n, a, mode);
        ASSERT_EQ(back, e) << "n " << n;
        std::vector<int32_t> s = r, m = r;
        restore_lpc_pair(s.data(), a, m.data(), a, n, mode);
        EXPECT_EQ(s, e);
        EXPECT_EQ(m, e);
      }
    }
  }
}

TEST(LpcResiduals, InfiniteCoefficientGivesMinPrediction) {
  const uint16_t field[2] = {0x7C00, 0};
  double a[2];
  load_lpc_coefficients(field, 2, a);
  const int32_t e[3] = {5, 0, 7};  // -inf * 0 is NaN: T gives INT32_MIN
  int32_t r[3];
  compute_lpc_residuals(e, 3, a, Mode::fast, r);
  EXPECT_EQ(r[2], static_cast<int32_t>(7u - 0x80000000u));
}

TEST(LpcResiduals, RegroupedPathsMatchExactUnderTheBound) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const uint32_t order = lpc_order(mode);
    for (int s = 0; s < 200; ++s) {
      // Random halves scaled so that the sum of magnitudes lies up to just under 2048.
      double a[kMaxLpcOrder];
      uint16_t field[kMaxLpcOrder];
      do {
        const double budget = s % 4 == 0 ? 2047.0 : 4.0 * share(rng);
        for (uint32_t k = 0; k < order; ++k) {
          const float f = static_cast<float>((share(rng) - 0.5) * 2 * budget / order);
          // Store as the nearest lower half by scaling through the float bits.
          const uint32_t bits = std::bit_cast<uint32_t>(f);
          const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
          field[k] = exponent < -14
                         ? static_cast<uint16_t>((bits >> 16) & 0x8000)
                         : static_cast<uint16_t>(((bits >> 16) & 0x8000) | ((exponent + 15) << 10) |
                                                 ((bits >> 13) & 0x3FF));
        }
        load_lpc_coefficients(field, order, a);
      } while (!allows_regrouping(a, mode));
      // Mostly short frames; some long enough to cross several of the loops' chunks.
      const uint32_t n = s % 8 == 0 ? 1 + rng() % 5000 : 1 + rng() % 700;
      std::vector<int32_t> e = random_e(n, rng);
      if (s % 3 == 0)
        for (int32_t& v : e) v = v < 0 ? -262140 : 262140;  // extremes: the largest partial sums
      std::vector<int32_t> exact(n), portable(n), avx2(n), dispatched(n), dispatched_portable(n);
      compute_lpc_residuals(e.data(), n, a, mode, exact.data());
      compute_lpc_residuals_regrouped_portable(e.data(), n, a, mode, portable.data());
      compute_lpc_residuals_regrouped(e.data(), n, a, mode, dispatched.data());
      limit_cpu_paths(CpuPaths::portable);
      compute_lpc_residuals_regrouped(e.data(), n, a, mode, dispatched_portable.data());
      limit_cpu_paths(CpuPaths::avx512);
      ASSERT_EQ(portable, exact) << "set " << s;
      ASSERT_EQ(dispatched, exact) << "set " << s;
      ASSERT_EQ(dispatched_portable, exact) << "set " << s;
      if (cpu_has_avx2_bmi2_fma()) {
        compute_lpc_residuals_regrouped_avx2(e.data(), n, a, mode, avx2.data());
        ASSERT_EQ(avx2, exact) << "set " << s;
      }
    }
  }
}

// The paired synthesis takes an integer path while every prediction is provably exact
// and the format's double path from the first value outside that range; either way it
// must give what the single-channel loop gives.
TEST(RestoreLpcPair, MatchesSingleChannelAcrossTheExactRange) {
  std::mt19937 rng(8);
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const auto sets = coefficient_sets(mode, rng);
    const uint32_t order = lpc_order(mode);
    for (int s = 0; s < 400; ++s) {
      const auto& f0 = sets[rng() % sets.size()];
      const auto& f1 = sets[s % 7 == 0 ? 0 : rng() % sets.size()];
      double a0[kMaxLpcOrder], a1[kMaxLpcOrder];
      load_lpc_coefficients(f0.data(), order, a0);
      load_lpc_coefficients(f1.data(), order, a1);
      const uint32_t n = order + rng() % 600;
      std::vector<int32_t> r0(n), r1(n);
      for (uint32_t i = 0; i < n; ++i) {
        r0[i] = static_cast<int32_t>(rng() % 2001) - 1000;
        r1[i] = static_cast<int32_t>(rng() % 2001) - 1000;
      }
      // Values at the edge of the exact range, past it, and far past it.
      const int32_t spikes[] = {262143, -262143, 262144, -262144, 1 << 30, INT32_MIN};
      if (s % 3 != 0) (s % 2 ? r0 : r1)[rng() % n] = spikes[rng() % 6];
      if (s % 11 == 0) r0[rng() % order] = spikes[rng() % 6];
      std::vector<int32_t> e0 = r0, e1 = r1;
      restore_lpc(e0.data(), n, a0, mode);
      restore_lpc(e1.data(), n, a1, mode);
      restore_lpc_pair(r0.data(), a0, r1.data(), a1, n, mode);
      ASSERT_EQ(r0, e0) << "case " << s;
      ASSERT_EQ(r1, e1) << "case " << s;
    }
  }
}

// At the edge of the exactness condition: coefficient sums just under and at the
// bound, and signals at the largest magnitude the exact paths accept (and past it),
// alternating in sign so that the partial sums get as large as they can. The signal
// is coded by the encoder's loop; the vector lanes, the scalar integer form and the
// single-channel double loop must each give it back bit for bit.
TEST(RestoreLpcPair, VectorAndScalarFormsAgreeAtTheExactnessBoundary) {
  struct Case {
    const char* name;
    std::vector<uint16_t> field0, field1;  // binary16 coefficients of the two channels
    int32_t peak;                          // largest magnitude of the signal
  };
  // 0x5FFF = 511.75, 0x6000 = 512, 0x3C00 = 1, 0x3800 = 0.5, 0x3555 = 0.333, 0x2C00 = 0.0625,
  // 0x63FF = 1023.5, 0x6400 = 1024; the fractions make the predictions fall between integers.
  const Case cases[] = {
      {"sum 2047.73 normal",
       {0x5FFF, 0xDFFF, 0x5FFF, 0xDFFF, 0x3555, 0xB555, 0x2C00, 0},
       {0xBC00, 0x3555, 0x3800, 0, 0, 0, 0, 0x2C00},
       262143},
      {"sum 2048 normal (double path)",
       {0x6000, 0xE000, 0x6000, 0xE000, 0, 0, 0, 0},
       {0x3C00, 0, 0, 0, 0, 0, 0, 0},
       262143},
      {"values past the range",
       {0xBC00, 0x3555, 0x3800, 0, 0, 0, 0, 0x2C00},
       {0x3555, 0xBC00, 0x3800, 0xB555, 0, 0, 0, 0},
       262150},
      {"sum 2047.83 fast", {0x63FF, 0xB555}, {0x63FF, 0x6400}, 262143},
      {"sum 2048 fast", {0x6400, 0xE400}, {0x3C00, 0}, 262143},
  };
  std::mt19937 rng(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mode mode = c.field0.size() == 2 ? Mode::fast : Mode::normal;
    const uint32_t order = lpc_order(mode);
    double a0[kMaxLpcOrder], a1[kMaxLpcOrder];
    load_lpc_coefficients(c.field0.data(), order, a0);
    load_lpc_coefficients(c.field1.data(), order, a1);
    for (int trial = 0; trial < 24; ++trial) {
      const uint32_t n = order + 1 + rng() % 400;
      std::vector<int32_t> e0(n), e1(n);
      for (uint32_t i = 0; i < n; ++i) {
        const int32_t sign0 = trial % 3 == 0 || i % 2 ? 1 : -1;  // steady or alternating
        const int32_t sign1 = trial % 2 ? -sign0 : sign0;
        e0[i] = sign0 * (c.peak - static_cast<int32_t>(rng() % 8));
        e1[i] = sign1 * (c.peak - static_cast<int32_t>(rng() % 8));
      }
      std::vector<int32_t> r0(n), r1(n);
      compute_lpc_residuals(e0.data(), n, a0, mode, r0.data());
      compute_lpc_residuals(e1.data(), n, a1, mode, r1.data());
      std::vector<int32_t> s0 = r0, s1 = r1;
      restore_lpc(s0.data(), n, a0, mode);
      restore_lpc(s1.data(), n, a1, mode);
      ASSERT_EQ(s0, e0) << "trial " << trial;
      ASSERT_EQ(s1, e1) << "trial " << trial;
      // Each form of the pair: the integer loop, the two lanes, the four lanes.
      for (const CpuPaths cap : kEveryCap) {
        std::vector<int32_t> p0 = r0, p1 = r1;
        limit_cpu_paths(cap);
        restore_lpc_pair(p0.data(), a0, p1.data(), a1, n, mode);
        limit_cpu_paths(CpuPaths::avx512);
        ASSERT_EQ(p0, e0) << "trial " << trial << " cap " << int(cap);
        ASSERT_EQ(p1, e1) << "trial " << trial << " cap " << int(cap);
      }
    }
  }
}

// The synthesis of two frames (four channels) or four frames (eight) at once must give,
// under every cap (the eight lanes, the four lanes, the pair loops in two lanes, the
// integer loop) and for the pair loops themselves, what the single-channel loop gives on
// each channel.
void expect_lanes_match_single(Mode mode, const std::vector<std::vector<uint16_t>>& fields,
                               const std::vector<std::vector<int32_t>>& r) {
  const uint32_t order = lpc_order(mode);
  const size_t channels = r.size();  // 4 or 8
  const uint32_t n = static_cast<uint32_t>(r[0].size());
  double a[8][kMaxLpcOrder];
  std::vector<int32_t> want[8];
  const double* coefficients[8];
  for (size_t c = 0; c < channels; ++c) {
    load_lpc_coefficients(fields[c].data(), order, a[c]);
    coefficients[c] = a[c];
    want[c] = r[c];
    restore_lpc(want[c].data(), n, a[c], mode);
  }
  for (const bool pairs : {false, true}) {
    for (const CpuPaths cap : kEveryCap) {
      std::vector<std::vector<int32_t>> got = r;
      int32_t* v[8];
      for (size_t c = 0; c < channels; ++c) v[c] = got[c].data();
      limit_cpu_paths(cap);
      if (pairs) {
        for (size_t c = 0; c < channels; c += 2)
          restore_lpc_pair(v[c], a[c], v[c + 1], a[c + 1], n, mode);
      } else if (channels == 8) {
        restore_lpc_octet(v, coefficients, n, mode);
      } else {
        restore_lpc_quad(v, coefficients, n, mode);
      }
      limit_cpu_paths(CpuPaths::avx512);
      for (size_t c = 0; c < channels; ++c)
        ASSERT_EQ(got[c], want[c])
            << "pairs " << pairs << " cap " << int(cap) << " channel " << c << " of " << channels;
    }
  }
}

TEST(RestoreLpcQuad, MatchesSingleChannelOnEveryPath) {
  struct Case {
    const char* name;
    Mode mode;
    std::vector<uint16_t> fields[4];  // binary16 coefficients of the four channels
    // How the residuals are made: small ones with values at and past the range edge
    // put in, or the encoder's residuals of a signal at `peak` (alternating or steady).
    enum { kSpikes, kCoded } kind;
    int32_t peak;
  };
  // 0x63FE = 1023, 0x0001 = 2^-24 (the finest step): values in range but residuals of
  // about 2^28, where a0 r (about 2^38) next to a7 e(i-8) needs more than 53 bits; 0x5FFF = 511.75
  // and 0x63FF = 1023.5 bring the coefficient sums just under the bound of 2048, 0x6000 / 0x6400 to
  // it.
  const std::vector<uint16_t> fine_normal = {0x63FE, 0, 0, 0, 0, 0, 0, 0x0001};
  const std::vector<uint16_t> edge_normal = {0x5FFF, 0xDFFF, 0x5FFF, 0xDFFF,
                                             0x3555, 0xB555, 0x2C00, 0};
  const std::vector<uint16_t> at_bound_normal = {0x6000, 0xE000, 0x6000, 0xE000, 0, 0, 0, 0};
  const std::vector<uint16_t> audio_normal = {0xBC00, 0x3555, 0x3800, 0, 0, 0, 0, 0x2C00};
  const std::vector<uint16_t> fine_fast = {0x63FE, 0x0001}, edge_fast = {0x63FF, 0xB555};
  const std::vector<uint16_t> at_bound_fast = {0x6400, 0xE400}, audio_fast = {0xBFF0, 0x3B00};
  const Case cases[] = {
      {"audio-like, spikes",
       Mode::normal,
       {audio_normal, edge_normal, audio_normal, audio_normal},
       Case::kSpikes,
       0},
      {"fine coefficients, large residuals",
       Mode::normal,
       {fine_normal, audio_normal, audio_normal, fine_normal},
       Case::kCoded,
       262143},
      {"sums under the bound, peak values",
       Mode::normal,
       {edge_normal, audio_normal, edge_normal, edge_normal},
       Case::kCoded,
       262143},
      {"one channel at the bound",
       Mode::normal,
       {audio_normal, audio_normal, at_bound_normal, audio_normal},
       Case::kCoded,
       262143},
      {"values past the range",
       Mode::normal,
       {audio_normal, audio_normal, audio_normal, audio_normal},
       Case::kCoded,
       262150},
      {"audio-like, spikes",
       Mode::fast,
       {audio_fast, edge_fast, audio_fast, audio_fast},
       Case::kSpikes,
       0},
      {"fine coefficients, large residuals",
       Mode::fast,
       {fine_fast, audio_fast, fine_fast, audio_fast},
       Case::kCoded,
       262143},
      {"sums under the bound, peak values",
       Mode::fast,
       {edge_fast, edge_fast, audio_fast, edge_fast},
       Case::kCoded,
       262143},
      {"one channel at the bound",
       Mode::fast,
       {audio_fast, at_bound_fast, audio_fast, audio_fast},
       Case::kCoded,
       262143},
      {"values past the range",
       Mode::fast,
       {edge_fast, audio_fast, audio_fast, audio_fast},
       Case::kCoded,
       262150},
  };
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t order = lpc_order(c.mode);
    // Frames at and below the order, shorter than one group of four past it, and long.
    for (const uint32_t n :
         {0u, 1u, order - 1, order, order + 1, order + 3, order + 4, order + 5, 301u, 4096u}) {
      SCOPED_TRACE(n);
      for (int trial = 0; trial < 6; ++trial) {
        // Eight channels, the four coefficient sets twice: the first four make two frames,
        // all eight four frames.
        std::vector<std::vector<int32_t>> r(8);
        std::vector<std::vector<uint16_t>> fields(8);
        for (int ch = 0; ch < 8; ++ch) {
          fields[ch] = c.fields[(ch + ch / 4) % 4];
          r[ch].resize(n);
          if (c.kind == Case::kSpikes) {
            for (int32_t& x : r[ch]) x = static_cast<int32_t>(rng() % 2001) - 1000;
            const int32_t spikes[] = {262143, -262143, 262144, -262144, 1 << 30, INT32_MIN};
            if (n && trial % 2) r[ch][rng() % n] = spikes[rng() % 6];
            if (n && trial == 4) r[ch][rng() % std::min(n, order)] = spikes[rng() % 6];
            continue;
          }
          // Steady or alternating peaks (trials 0 to 3), uniform values (4), or six
          // peaks and six small values in turn (5): then e(i-2) is large where e(i-8)
          // is small, the largest residuals beside the finest tap.
          std::vector<int32_t> e(n);
          for (uint32_t i = 0; i < n; ++i) {
            const int32_t sign = trial % 3 == 0 || (i + ch) % 2 ? 1 : -1;
            const int32_t wobble = static_cast<int32_t>(rng() % 8);
            if (trial == 4) e[i] = static_cast<int32_t>(rng() % (2 * c.peak + 1)) - c.peak;
            if (trial == 5)
              e[i] = i % 12 < 6 ? (rng() % 2 ? 1 : -1) * (c.peak - wobble)
                                : static_cast<int32_t>(rng() % 201) - 100;
            if (trial < 4) e[i] = sign * (c.peak - wobble);
          }
          double a[kMaxLpcOrder];
          load_lpc_coefficients(fields[ch].data(), order, a);
          compute_lpc_residuals(e.data(), n, a, c.mode, r[ch].data());
        }
        ASSERT_NO_FATAL_FAILURE(expect_lanes_match_single(c.mode, fields, r)) << "trial " << trial;
        fields.resize(4);
        r.resize(4);
        ASSERT_NO_FATAL_FAILURE(expect_lanes_match_single(c.mode, fields, r)) << "trial " << trial;
      }
    }
  }
}

TEST(LpcResiduals, RegroupingBound) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> a;
    Mode mode;
    bool allowed;
  };
  const Case cases[] = {{{1024.0, -1023.5}, Mode::fast, true},
                        {{1024.0, -1024.0}, Mode::fast, false},
                        {{inf, 0.0}, Mode::fast, false},
                        {{std::nan(""), 0.0}, Mode::fast, false},
                        {{256, 256, 256, 256, 256, 256, 256, 255.5}, Mode::normal, true},
                        {{256, 256, 256, 256, 256, 256, 256, -256}, Mode::normal, false}};
  for (const Case& c : cases) EXPECT_EQ(allows_regrouping(c.a.data(), c.mode), c.allowed);
}

}  // namespace
}  // namespace orlex
