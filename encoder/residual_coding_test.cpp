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

struct Parsed {
  uint8_t class_byte = 0;
  std::vector<uint32_t> escapes;
  Bytes high, low;
  uint32_t size = 0;
};

// Reads what encode_residuals wrote, with the section kinds the class table names.
Parsed parse(const Bytes& out, uint32_t n, Mode mode) {
  Parsed p;
  uint32_t cursor = 0;
  p.class_byte = out[cursor++];
  const ClassLayout layout = class_layout(p.class_byte, mode);
  if (layout.escapes) {
    const uint32_t count = load_le16(&out[cursor]);
    cursor += 2;
    for (uint32_t j = 0; j < count; ++j, cursor += 4) p.escapes.push_back(load_le32(&out[cursor]));
  }
  const auto read = [&](SectionKind kind, Bytes& plane) {
    plane.assign(n, 0);
    const uint32_t size = static_cast<uint32_t>(out.size());
    const bool ok = kind == SectionKind::fse
                        ? read_fse_section(plane.data(), n, out.data(), size, cursor)
                        : read_huf_section(plane.data(), n, out.data(), size, cursor);
    EXPECT_TRUE(ok);
  };
  if (layout.two_planes) read(layout.high, p.high);
  read(layout.low, p.low);
  p.size = cursor;
  return p;
}

Parsed encode(const std::vector<int32_t>& r, Mode mode, uint32_t* written = nullptr) {
  const uint32_t n = static_cast<uint32_t>(r.size());
  Bytes buffer(16 + 6 * n + section_write_room(n));
  OutputCursor out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
  const auto scratch = std::make_unique<ResidualScratch>();
  encode_residuals(r.data(), n, mode, out, *scratch);
  buffer.resize(out.cursor);
  if (written) *written = out.cursor;
  return parse(buffer, n, mode);
}

// Residuals whose codes are the given low-plane bytes plus 256 (width 9), so that the
// first quarter decides the parity.
std::vector<int32_t> two_plane_residuals(const Bytes& low) {
  std::vector<int32_t> r;
  for (const uint8_t b : low) r.push_back(unzigzag(256u + b));
  return r;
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

// The AVX2 split gives the portable split's planes and largest code for any residuals:
// codes past 16 bits (whose words the packs would saturate), the extremes, every
// length modulo its 32-code rounds, the largest code in a round or in the tail.
TEST(SplitCodes, TheAvx2SplitIsThePortableSplit) {
  if (!cpu_has_avx2_bmi2_fma()) GTEST_SKIP() << "no AVX2 here";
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
        const uint32_t m2 = split_codes_avx2(r.data(), len, h2.data(), l2.data());
        EXPECT_EQ(m1, m2);
        EXPECT_EQ(h1, h2);
        EXPECT_EQ(l1, l2);
      }
    }
  }
}

TEST(EncodeResiduals, ClassesPlanesAndEscapes) {
  const int32_t kMin = INT32_MIN;
  struct Case {
    const char* name;
    Mode mode;
    std::vector<int32_t> r;
    uint8_t class_byte;
    std::vector<uint32_t> escapes;
    Bytes high, low;
  };
  const Case cases[] = {
      {"worked side", Mode::normal, {2, 3, 0, 0}, 6, {}, {}, {4, 6, 0, 0}},
      {"worked mid", Mode::normal, {999, 1000, 1, -1}, 23, {}, {7, 7, 0, 0}, {0xCE, 0xD0, 2, 1}},
      {"worked mid, fast",
       Mode::fast,
       {999, 1000, 1, -1},
       23,
       {},
       {7, 7, 0, 0},
       {0xCE, 0xD0, 2, 1}},
      {"only -1 and 0", Mode::normal, {-1, 0, 0, -1}, 2, {}, {}, {1, 0, 0, 1}},
      {"empty", Mode::normal, {}, 2, {}, {}, {}},
      {"empty, fast", Mode::fast, {}, 2, {}, {}, {}},
      {"zmax 255", Mode::normal, {-128, 0}, 16, {}, {}, {255, 0}},
      {"zmax 256", Mode::normal, {128, 0, 0, 0, 0}, 19, {}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"n 3, two planes", Mode::normal, {1000, 3, 4}, 23, {}, {7, 0, 0}, {0xD0, 6, 8}},
      {"zmax 65535 plain", Mode::normal, {-32768, 1}, 33, {}, {0xFF, 0}, {0xFF, 2}},
      {"zmax 65536 escapes",
       Mode::normal,
       {-32768, 32768, 5, -32768},
       34,
       {0, 1, 0},
       {0xFF, 0xFF, 0, 0xFF},
       {0xFF, 0xFF, 10, 0xFF}},
      {"code 0xFFFFFFFF", Mode::fast, {kMin, 0}, 64, {0xFFFF0000u}, {0xFF, 0}, {0xFF, 0}},
      {"largest positive", Mode::normal, {INT32_MAX}, 64, {0xFFFEFFFFu}, {0xFF}, {0xFF}},
  };
  for (const Case& c : cases) {
    const Parsed p = encode(c.r, c.mode);
    EXPECT_EQ(p.class_byte, c.class_byte) << c.name;
    EXPECT_EQ(p.escapes, c.escapes) << c.name;
    EXPECT_EQ(p.high, c.high) << c.name;
    EXPECT_EQ(p.low, c.low) << c.name;
  }
}

TEST(EncodeResiduals, ParityFollowsTheEstimateOfTheFirstQuarter) {
  struct Case {
    const char* name;
    Mode mode;
    Bytes low;
    uint8_t class_byte;
  };
  const Case cases[] = {
      // Four different bytes in the first quarter: 1.9999999999999998 < 2, odd.
      {"four distinct", Mode::normal, {1, 2, 3, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 19},
      {"five distinct",
       Mode::normal,
       {1, 2, 3, 4, 5, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
       18},
      {"eight distinct",
       Mode::fast,
       {0, 1, 2, 3, 4, 5, 6, 7, 9, 9, 9, 9, 9, 9, 9, 9,
        9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
       18},
      {"one value", Mode::normal, {5, 5, 5, 5, 1, 2, 3, 4}, 19},
      {"three values", Mode::normal, {1, 2, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0}, 19},
      // The bytes after the first quarter do not count.
      {"late variety", Mode::normal, {7, 7, 0, 1, 2, 3, 4, 5}, 19},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encode(two_plane_residuals(c.low), c.mode).class_byte, c.class_byte) << c.name;

  // Fast mode, width 12: both planes are Huffman sections, yet the parity is kept.
  Bytes varied(20, 9), flat(20, 9);
  for (uint8_t b = 0; b < 5; ++b) varied[b] = b;
  for (const auto& [low, class_byte] : {std::pair{varied, 24}, std::pair{flat, 25}}) {
    std::vector<int32_t> r = two_plane_residuals(low);
    r.back() = unzigzag(2048);
    EXPECT_EQ(encode(r, Mode::fast).class_byte, class_byte);
  }
}

TEST(EncodeResiduals, StaysWithinTheStreamBound) {
  // Every residual escaped: the largest ending a channel stream can have.
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const uint32_t n = max_frame_pairs(mode);
    std::vector<int32_t> r(n);
    for (uint32_t i = 0; i < n; ++i)
      r[i] = static_cast<int32_t>(0x9E3779B9u * (i + 1)) | 0x40000000;
    uint32_t written = 0;
    const Parsed p = encode(r, mode, &written);
    EXPECT_EQ(p.escapes.size(), n);
    EXPECT_LE(written, channel_stream_bound(mode, n) - 1 - 2 * lpc_order(mode));
    EXPECT_EQ(p.size, written);
  }
}

}  // namespace
}  // namespace orlex
