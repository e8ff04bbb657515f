// Tests of the integer frame arithmetic: stereo, fixed predictors, zigzag, widths and classes.
// SPDX-License-Identifier: MIT
#include "common/codec/frame_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/codec/cpu_paths.h"
#include "common/format/bytes.h"

namespace orlex {
namespace {

// Builds the byte layout split_stereo reads: four bytes a pair, left at 4i and right at 4i + 2,
// low byte first. The length comes from l, so r must hold at least as many samples. Casting to
// uint16_t keeps the bit pattern, so -32768 is stored as 00 80.
std::vector<uint8_t> interleave(const std::vector<int16_t>& l, const std::vector<int16_t>& r) {
  std::vector<uint8_t> pcm(4 * l.size());
  for (size_t i = 0; i < l.size(); ++i) {
    store_le16(&pcm[4 * i], static_cast<uint16_t>(l[i]));
    store_le16(&pcm[4 * i + 2], static_cast<uint16_t>(r[i]));
  }
  return pcm;
}

// Odd negative sides pin down the rounding. For the pair (5, 8), S = -3 and half(S) = -1, so M = 8
// - 1 = 7, where rounding down would give 6. The pair (32767, -32768) gives S = 65535, which no
// longer fits in 16 bits, and M = -32768 + 32767 = -1. Each pair must also come back byte for byte
// from merge_stereo.
TEST(Stereo, WorkedPairs) {
  struct Case {
    int16_t l, r;
    int32_t s, m;
  };
  const Case cases[] = {
      {1000, 998, 2, 999},
      {1002, 999, 3, 1000},
      {1004, 1000, 4, 1002},
      {1006, 1001, 5, 1003},
      {32767, -32768, 65535, -1},
      {-32768, 32767, -65535, 0},
      {5, 6, -1, 6},
      {5, 8, -3, 7},
      {0, 0, 0, 0},
      {-32768, -32768, 0, -32768},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> pcm = interleave({c.l}, {c.r});
    int32_t s = 0, m = 0;
    split_stereo(pcm.data(), 1, &s, &m);
    EXPECT_EQ(s, c.s) << c.l << "," << c.r;
    EXPECT_EQ(m, c.m) << c.l << "," << c.r;
    uint8_t back[4] = {};
    merge_stereo(&s, &m, 1, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), pcm);
  }
}

TEST(Stereo, HalfRoundsTowardZero) {
  EXPECT_EQ(half_toward_zero(-3), -1);
  EXPECT_EQ(half_toward_zero(-1), 0);
  EXPECT_EQ(half_toward_zero(3), 1);
  EXPECT_EQ(half_toward_zero(-65535), -32767);
  // The extreme works because the sign bit is added before the arithmetic shift: 0x80000000
  // becomes 0x80000001, and shifting that right by one rounds down to -1073741824, exactly
  // INT32_MIN / 2.
  EXPECT_EQ(half_toward_zero(INT32_MIN), INT32_MIN / 2);
}

// The length 1001 is odd, so a loop working on groups of eight or sixteen pairs has a remainder to
// handle. The fixed seed makes a failure repeatable.
TEST(Stereo, RandomFrameRoundTripsAndKeepsLow16Bits) {
  std::mt19937 rng(1);
  std::vector<int16_t> l(1001), r(1001);
  for (size_t i = 0; i < l.size(); ++i) {
    // The cast keeps the low 16 bits of a draw, so samples cover the whole int16_t range, negative
    // values included.
    l[i] = static_cast<int16_t>(rng());
    r[i] = static_cast<int16_t>(rng());
  }
  const std::vector<uint8_t> pcm = interleave(l, r);
  std::vector<int32_t> s(l.size()), m(l.size());
  split_stereo(pcm.data(), static_cast<uint32_t>(l.size()), s.data(), m.data());
  std::vector<uint8_t> back(pcm.size() + 4, 0xAB);  // a sentinel after the frame
  merge_stereo(s.data(), m.data(), static_cast<uint32_t>(l.size()), back.data());
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 4), pcm);
  EXPECT_EQ(back.back(), 0xAB);
}

// For second order, 999, 1000, 1002, 1003 gives 1002 - 2000 + 999 = 1 and then 1003 - 2004 + 1000
// = -1. The case ending in 262140 shows that residuals outgrow the channel values: 65535 + 131070
// + 65535. Channels of zero, one and two values check that the starting values pass through
// unchanged.
TEST(FixedPredictor, WorkedChannels) {
  struct Case {
    std::vector<int32_t> x;
    uint8_t predictor;
    std::vector<int32_t> e;
  };
  const Case cases[] = {
      {{2, 3, 4, 5}, 1, {2, 3, 0, 0}},
      {{999, 1000, 1002, 1003}, 1, {999, 1000, 1, -1}},
      {{999, 1000, 1002, 1003}, 0, {999, 1, 2, 1}},
      {{7}, 0, {7}},
      {{7}, 1, {7}},
      {{7, 9}, 1, {7, 9}},
      {{7, 9, 4}, 2, {7, 9, -7}},  // any byte but 0 is second order
      {{7, 9, 4}, 255, {7, 9, -7}},
      {{65535, -65535, 65535}, 1, {65535, -65535, 262140}},
      {{}, 1, {}},
  };
  for (const Case& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.x.size());
    std::vector<int32_t> e(n);
    apply_fixed_predictor(c.x.data(), n, c.predictor, e.data());
    EXPECT_EQ(e, c.e);
    // The inverse works in place, so from here on e holds the restored channel and is compared
    // with x.
    restore_fixed_predictor(e.data(), n, c.predictor);
    EXPECT_EQ(e, c.x);
  }
}

TEST(FixedPredictor, InversesWrapAndPairedRestoreMatchesSingle) {
  std::mt19937 rng(2);
  // Up to n = 2 the second-order predictor changes nothing. A length of 3 is the first at which
  // its recursion takes a step.
  for (const uint32_t n : {0u, 1u, 2u, 3u, 17u, 4096u}) {
    for (const uint8_t pa : {uint8_t{0}, uint8_t{1}}) {
      for (const uint8_t pb : {uint8_t{0}, uint8_t{1}}) {
        std::vector<int32_t> a(n), b(n);
        for (uint32_t i = 0; i < n; ++i) {
          a[i] = static_cast<int32_t>(rng());  // full 32-bit range: wrap-around everywhere
          b[i] = static_cast<int32_t>(rng());
        }
        std::vector<int32_t> ea(n), eb(n);
        apply_fixed_predictor(a.data(), n, pa, ea.data());
        apply_fixed_predictor(b.data(), n, pb, eb.data());
        // A copy is needed because the single restore overwrites its input, while ea must still
        // hold residuals for the paired call below.
        std::vector<int32_t> single = ea;
        restore_fixed_predictor(single.data(), n, pa);
        // Equality is exact even where a difference overflowed: forward and inverse both work
        // modulo 2^32, so the wraps cancel.
        EXPECT_EQ(single, a);
        restore_fixed_predictors(ea.data(), pa, eb.data(), pb, n);
        EXPECT_EQ(ea, a) << n << " " << int{pa} << int{pb};
        EXPECT_EQ(eb, b) << n << " " << int{pa} << int{pb};
      }
    }
  }
}

// The one-pass inverse (fixed predictors and stereo) gives the PCM of the two steps it
// replaces, on every path: each predictor pair (any byte but 0 is second order), frames
// shorter than the first group of eight, one past a group, long ones; values that wrap
// in 32 bits, full-scale samples, and the extremes of the 32-bit range.
TEST(ReconstructPcm, OnePassMatchesTheTwoSteps) {
  std::mt19937 rng(5);
  // The enum is unscoped so that it streams as a number: in the trace, values 0 is kFullRange, 1
  // is kSamples and 2 is kExtremes.
  enum Values { kFullRange, kSamples, kExtremes };
  for (const Values values : {kFullRange, kSamples, kExtremes}) {
    // The lengths allow for the starting values a predictor leaves unchanged, one for first order
    // and two for second. Thus 9 is 1 + 8 and 10 is 2 + 8, with 11 one beyond; 17, 18 and 19 do
    // the same for groups of sixteen.
    for (const uint32_t n : {0u, 1u, 2u, 3u, 9u, 10u, 11u, 17u, 18u, 19u, 33u, 4096u, 24576u}) {
      for (const uint8_t ps : {uint8_t{0}, uint8_t{1}, uint8_t{255}}) {
        for (const uint8_t pm : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
          SCOPED_TRACE(testing::Message() << "values " << values << " n " << n << " predictors "
                                          << int{ps} << " " << int{pm});
          std::vector<int32_t> side(n), mid(n);
          for (uint32_t i = 0; i < n; ++i) {
            if (values == kFullRange) {
              side[i] = static_cast<int32_t>(rng());
              mid[i] = static_cast<int32_t>(rng());
            } else if (values == kExtremes) {
              side[i] = rng() % 2 ? INT32_MAX : INT32_MIN;
              mid[i] = rng() % 3 ? INT32_MIN : INT32_MAX;
            } else {  // fixed-predictor outputs of full-scale stereo samples
              // Left sits at one of the two extremes while right takes any 16-bit value, so sides
              // reach as far as 32767 + 32768 = 65535.
              const int32_t l = rng() % 2 ? 32767 : -32768, r = static_cast<int16_t>(rng());
              side[i] = l - r;
              mid[i] = r + half_toward_zero(l - r);
            }
          }
          // Only the sample case goes through the forward predictors, giving residuals as an
          // encoder would. The other two sets are fed to the inverses directly as residuals, so
          // their restored channels wrap and merge_stereo keeps just the low 16 bits.
          if (values == kSamples) {
            std::vector<int32_t> es(n), em(n);
            apply_fixed_predictor(side.data(), n, ps, es.data());
            apply_fixed_predictor(mid.data(), n, pm, em.data());
            side = es;
            mid = em;
          }
          std::vector<uint8_t> want(4 * n), one_pass(4 * n), avx2(4 * n), portable(4 * n);
          {
            // The reference runs on copies, since the restore overwrites its arguments and the
            // same residuals are needed for each path below.
            std::vector<int32_t> s = side, m = mid;
            restore_fixed_predictors(s.data(), ps, m.data(), pm, n);
            merge_stereo(s.data(), m.data(), n, want.data());
          }
          std::vector<int32_t> s = side, m = mid;
          reconstruct_pcm_portable(s.data(), ps, m.data(), pm, n, portable.data());
          // Both arrays are refilled before every call because the one-pass forms leave them
          // unspecified.
          s = side, m = mid;
          reconstruct_pcm(s.data(), ps, m.data(), pm, n, one_pass.data());
          EXPECT_EQ(portable, want);
          EXPECT_EQ(one_pass, want);
          // The vector forms are also called directly, guarded by what the CPU supports, so they
          // are compared whichever path reconstruct_pcm chose above.
          if (cpu_has_avx2_bmi2_fma()) {
            s = side, m = mid;
            reconstruct_pcm_avx2(s.data(), ps, m.data(), pm, n, avx2.data());
            EXPECT_EQ(avx2, want);
          }
          if (cpu_has_avx512()) {
            s = side, m = mid;
            // The buffer named avx2 is reused for this output; the label on the check tells the
            // two failures apart.
            reconstruct_pcm_avx512(s.data(), ps, m.data(), pm, n, avx2.data());
            EXPECT_EQ(avx2, want) << "AVX-512";
          }
        }
      }
    }
  }
}

// The AVX2 builds of the encoder's two loops compute the portable builds' values: every
// length modulo the vector width, the sample extremes, and channel values that wrap.
TEST(EncoderLoops, TheAvx2BuildsComputeThePortableValues) {
  // Calling the AVX2 builds on a CPU without those instructions would crash, so the test ends here
  // instead.
  if (!cpu_has_avx2_bmi2_fma()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(17);
  // Takes each length from 0 to 40, then 53, 66 and 79.
  for (uint32_t n = 0; n <= 80; n += (n < 40 ? 1 : 13)) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> pcm(4 * n);
    for (auto& b : pcm) b = static_cast<uint8_t>(rng());
    if (n >= 2) {
      store_le32(pcm.data(), 0x80007FFFu);      // L = 32767, R = -32768
      store_le32(pcm.data() + 4, 0x7FFF8000u);  // L = -32768, R = 32767
    }
    std::vector<int32_t> s1(n), m1(n), s2(n), m2(n);
    split_stereo_portable(pcm.data(), n, s1.data(), m1.data());
    split_stereo_avx2(pcm.data(), n, s2.data(), m2.data());
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(m1, m2);
    std::vector<int32_t> x(n);
    for (auto& v : x) v = static_cast<int32_t>(rng());
    // This pair forces a wrap: in first order, e(2) = INT32_MAX - INT32_MIN = 2^32 - 1, which
    // becomes -1.
    if (n >= 3) x[1] = INT32_MIN, x[2] = INT32_MAX;
    for (const uint8_t predictor : {kPredictorFirstOrder, kPredictorSecondOrder, uint8_t{7}}) {
      // Both outputs start from the same filler, so an element written by just one build differs
      // unless its value happens to be 5.
      std::vector<int32_t> e1(n, 5), e2(n, 5);
      apply_fixed_predictor_portable(x.data(), n, predictor, e1.data());
      apply_fixed_predictor_avx2(x.data(), n, predictor, e2.data());
      EXPECT_EQ(e1, e2) << "predictor " << int(predictor);
    }
  }
}

// A channel's residuals from its planes: the worked codes (the high byte above the low one,
// the largest code 65535, as an escape mark, included), then the AVX2 build and the
// AVX-512 loop against the portable one at every length modulo the vector widths, with and
// without a high plane.
TEST(UnzigzagPlanes, WorkedCodesAndTheAvx2Build) {
  const uint8_t high[] = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0x80};
  const uint8_t low[] = {0x00, 0x01, 0x02, 0x00, 0xFE, 0xFF, 0x00};
  // The fourth code is 0x0100 = 256, even, giving 128; 0xFFFE = 65534 gives 32767, and 0xFFFF,
  // odd, gives -32768.
  const std::vector<int32_t> two_planes = {0, -1, 1, 128, 32767, -32768, 16384};
  // Without the high plane the same low bytes stand alone as codes up to 255: 0xFE = 254 gives 127
  // and 0xFF gives -128.
  const std::vector<int32_t> low_only = {0, -1, 1, 0, 127, -128, 0};
  std::vector<int32_t> r(7);
  unzigzag_planes(high, low, 7, r.data());
  EXPECT_EQ(r, two_planes);
  unzigzag_planes(nullptr, low, 7, r.data());
  EXPECT_EQ(r, low_only);
  // The skip comes after the worked codes, so those are checked on every machine.
  if (!cpu_has_avx2_bmi2_fma()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(23);
  for (uint32_t n = 0; n <= 100; n += (n < 40 ? 1 : 11)) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> h(n), l(n);
    for (auto& b : h) b = static_cast<uint8_t>(rng());
    for (auto& b : l) b = static_cast<uint8_t>(rng());
    for (const bool with_high : {false, true}) {
      std::vector<int32_t> r1(n, 9), r2(n, 9);
      unzigzag_planes_portable(with_high ? h.data() : nullptr, l.data(), n, r1.data());
      unzigzag_planes_avx2(with_high ? h.data() : nullptr, l.data(), n, r2.data());
      EXPECT_EQ(r1, r2) << "high plane " << with_high;
      // The AVX-512 comparison is last in the loop body, so continuing skips nothing else.
      if (!cpu_has_avx512()) continue;
      std::vector<int32_t> r3(n, 9);
      unzigzag_planes_avx512(with_high ? h.data() : nullptr, l.data(), n, r3.data());
      EXPECT_EQ(r1, r3) << "AVX-512, high plane " << with_high;
    }
  }
}

// The pair -32768 and 32768 marks the 16-bit boundary: codes 65535 and 65536. For INT32_MIN the
// left shift drops the lone set bit, leaving 0, and the sign mask turns it into 0xFFFFFFFF.
TEST(Zigzag, Codes) {
  struct Case {
    int32_t r;
    uint32_t z;
  };
  const Case cases[] = {{0, 0},
                        {-1, 1},
                        {1, 2},
                        {-2, 3},
                        {-32768, 65535},
                        {32768, 65536},
                        {INT32_MIN, 0xFFFFFFFFu},
                        {INT32_MAX, 0xFFFFFFFEu}};
  for (const Case& c : cases) {
    EXPECT_EQ(zigzag(c.r), c.z) << c.r;
    EXPECT_EQ(unzigzag(c.z), c.r) << c.z;
  }
}

// The worked example of a frame of two pairs, and predictor byte 2 (second order, as every
// byte but 0).
TEST(ReconstructPcm, InvertsPredictorsAndStereo) {
  // Side 10, 8 and mid 95, 99 under the second-order predictor with n = 2 (nothing to undo).
  int32_t side[2] = {10, 8}, mid[2] = {95, 99};
  uint8_t pcm[8];
  reconstruct_pcm(side, 1, mid, 1, 2, pcm);
  // First pair: R = 95 - 5 = 90 (0x5A) and L = 90 + 10 = 100 (0x64). Second pair: R = 99 - 4 = 95
  // (0x5F) and L = 95 + 8 = 103 (0x67).
  EXPECT_EQ(std::vector<uint8_t>(pcm, pcm + 8),
            (std::vector<uint8_t>{0x64, 0x00, 0x5A, 0x00, 0x67, 0x00, 0x5F, 0x00}));
  // Predictor byte 2 is second order: e = (1, 1, 0, 0) restores to 1, 1, 1, 1.
  int32_t s2[4] = {0, 0, 0, 0}, m2[4] = {1, 1, 0, 0};
  uint8_t pcm2[16];
  // The two channels carry different predictor bytes here. The side is zero throughout, so left
  // and right both equal the restored mid.
  reconstruct_pcm(s2, 0, m2, 2, 4, pcm2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(load_le16(&pcm2[4 * i]), 1);
    EXPECT_EQ(load_le16(&pcm2[4 * i + 2]), 1);
  }
}

// A class byte is twice the width, plus one for a flagged width of 9 to 16. So 256 needs 9 bits
// and gives 18 or 19, while 65536 needs 17 and gives 34 whether or not the flag is asked for. A
// largest code of 0 still counts as width 1.
TEST(ResidualWidth, BoundariesAndClassBytes) {
  struct Case {
    uint32_t zmax, width;
    uint8_t class_plain, class_flagged;
  };
  const Case cases[] = {
      {0, 1, 2, 2},
      {1, 1, 2, 2},
      {2, 2, 4, 4},
      {3, 2, 4, 4},
      {4, 3, 6, 6},
      {255, 8, 16, 16},
      {256, 9, 18, 19},
      {2000, 11, 22, 23},
      {65535, 16, 32, 33},
      {65536, 17, 34, 34},
      {0xFFFFFFFFu, 32, 64, 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(residual_width(c.zmax), c.width) << c.zmax;
    EXPECT_EQ(class_byte_of(c.width, false), c.class_plain) << c.zmax;
    EXPECT_EQ(class_byte_of(c.width, true), c.class_flagged) << c.zmax;
  }
}

// The table brackets the two thresholds: a second plane starts at class 18 and escapes start at
// class 34. In normal mode the high plane is fse, and an odd class from 19 to 33 switches the low
// plane from huf to fse. Classes 0, 17 and 35 are not produced by class_byte_of for widths 1 to
// 32, yet class_layout must still give them a layout.
TEST(ClassLayout, SectionsPerClassAndMode) {
  using K = SectionKind;
  struct Case {
    uint8_t class_byte;
    Mode mode;
    bool escapes, two_planes;
    K high, low;
  };
  const Case cases[] = {
      {0, Mode::normal, false, false, K::fse, K::fse},
      {2, Mode::normal, false, false, K::fse, K::fse},
      {17, Mode::normal, false, false, K::fse, K::fse},
      {2, Mode::fast, false, false, K::huf, K::huf},
      {18, Mode::normal, false, true, K::fse, K::huf},
      {19, Mode::normal, false, true, K::fse, K::fse},
      {24, Mode::normal, false, true, K::fse, K::huf},
      {25, Mode::normal, false, true, K::fse, K::fse},
      {33, Mode::normal, false, true, K::fse, K::fse},
      {18, Mode::fast, false, true, K::huf, K::huf},
      {19, Mode::fast, false, true, K::huf, K::huf},  // parity changes nothing in fast mode
      {34, Mode::normal, true, true, K::fse, K::huf},
      {35, Mode::normal, true, true, K::fse, K::huf},
      {64, Mode::normal, true, true, K::fse, K::huf},
      {64, Mode::fast, true, true, K::huf, K::huf},
  };
  for (const Case& c : cases) {
    const ClassLayout got = class_layout(c.class_byte, c.mode);
    EXPECT_EQ(got.escapes, c.escapes) << int{c.class_byte};
    EXPECT_EQ(got.two_planes, c.two_planes) << int{c.class_byte};
    // The high kind has meaning only with two planes, so it is not compared for single-plane
    // classes.
    if (c.two_planes) {
      EXPECT_EQ(got.high, c.high) << int{c.class_byte};
    }
    EXPECT_EQ(got.low, c.low) << int{c.class_byte};
  }
}

}  // namespace
}  // namespace orlex
