// Tests of the FSE block coder: verdicts, round trips, size against entropy, damaged payloads.
// SPDX-License-Identifier: MIT
#include "entropy/fse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "entropy/fse_table.h"
#include "entropy/test_planes.h"

namespace orlex {
namespace {

std::vector<uint8_t> compress(const std::vector<uint8_t>& plane, size_t* result) {
  std::vector<uint8_t> out(FSE_compressBound(plane.size()));
  *result = FSE_compress(out.data(), out.size(), plane.data(), plane.size());
  if (!FSE_isError(*result) && *result >= 2) out.resize(*result);
  return out;
}

size_t max_count(const std::vector<uint8_t>& v) {
  size_t c[256] = {};
  for (const uint8_t b : v) ++c[b];
  return v.empty() ? 0 : *std::max_element(c, c + 256);
}

TEST(FseCompress, RoundTripsEveryPlaneOfTheTableWithTheRightVerdict) {
  for (const auto& [name, plane] : test::plane_table()) {
    SCOPED_TRACE(name);
    const size_t n = plane.size();
    size_t r = 0;
    const auto payload = compress(plane, &r);
    ASSERT_FALSE(FSE_isError(r));
    const size_t top = max_count(plane);
    if (n < 2) {
      EXPECT_EQ(r, 0u);
    } else if (top == n) {
      EXPECT_EQ(r, 1u);
    } else if (top == 1 || top < n / 128) {
      EXPECT_EQ(r, 0u);
    }
    if (r < 2) continue;
    EXPECT_LT(r, n - 1);
    std::vector<uint8_t> back(n + 16, 0xEE);
    EXPECT_EQ(FSE_decompress(back.data(), n, payload.data(), payload.size()), n);
    EXPECT_TRUE(std::equal(plane.begin(), plane.end(), back.begin()));
    EXPECT_EQ(back[n], 0xEE) << "wrote past the capacity";
  }
}

TEST(FseCompress, VerdictsOnSmallAndFlatInputs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> plane;
    size_t verdict;
  };
  std::vector<uint8_t> permutation(256);
  std::iota(permutation.begin(), permutation.end(), 0);
  const Case cases[] = {
      {"empty", {}, 0},
      {"one byte", {9}, 0},
      {"two equal", {9, 9}, 1},
      {"two distinct", {1, 2}, 0},
      {"each value once", permutation, 0},
      {"flat 24576", test::uniform_plane(24576, 5), 0},
      {"run 24576", std::vector<uint8_t>(24576, 0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t r = 0;
    compress(c.plane, &r);
    EXPECT_EQ(r, c.verdict);
  }
}

// A capacity too small for the payload gives "not compressible", and nothing is
// written past it (exact-size buffers; the sanitizer build checks).
TEST(FseCompress, SmallCapacityGivesNotCompressible) {
  const auto plane = test::geometric_plane(4096, 2.0, 23);
  for (const size_t capacity : {size_t{0}, size_t{7}, size_t{40}, size_t{1000}}) {
    std::vector<uint8_t> out(capacity);
    EXPECT_EQ(FSE_compress(out.data(), capacity, plane.data(), plane.size()), 0u) << capacity;
  }
}

// The payload stays within 1% of n * entropy / 8 plus its table description.
TEST(FseCompress, PayloadIsCloseToTheOrderZeroEntropy) {
  for (const double scale : {0.5, 2.0, 8.0, 30.0}) {
    for (const size_t n : {size_t{4096}, size_t{6144}, size_t{24576}}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " n " << n);
      const auto plane = test::geometric_plane(n, scale, 77 + n);
      size_t r = 0;
      const auto payload = compress(plane, &r);
      ASSERT_GE(r, 2u);
      FseNorm norm;
      const size_t desc = read_fse_description(norm, payload.data(), payload.size(), 12);
      ASSERT_FALSE(FSE_isError(desc));
      const double ideal = static_cast<double>(n) * test::entropy_bits_per_byte(plane) / 8;
      EXPECT_LE(static_cast<double>(r - desc), ideal * 1.01 + 4) << "desc " << desc;
    }
  }
}

TEST(FseDecompress, RejectsMalformedPayloads) {
  const auto plane = test::geometric_plane(6144, 3.0, 21);
  size_t r = 0;
  const auto payload = compress(plane, &r);
  ASSERT_GE(r, 2u);
  FseNorm norm;
  const size_t desc = read_fse_description(norm, payload.data(), payload.size(), 12);
  ASSERT_FALSE(FSE_isError(desc));
  std::vector<uint8_t> out(6144);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t capacity;
  };
  std::vector<uint8_t> last_zero = payload;
  last_zero.back() = 0;
  std::vector<uint8_t> log_13 = payload;
  log_13[0] = static_cast<uint8_t>((log_13[0] & 0xF0) | 8);  // accuracy log 13
  const Case cases[] = {
      {"empty", {}, 6144},
      {"description only", std::vector<uint8_t>(payload.begin(), payload.begin() + desc), 6144},
      {"half a description", std::vector<uint8_t>(payload.begin(), payload.begin() + desc / 2),
       6144},
      {"no end mark", last_zero, 6144},
      {"accuracy log 13", log_13, 6144},
      {"capacity one short", payload, 6143},
      {"one symbol only", {0x30, 0x01, 0x80}, 6144},  // log 5, probability 32 for symbol 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(
        FSE_isError(FSE_decompress(out.data(), c.capacity, c.bytes.data(), c.bytes.size())));
  }
}

// Damaged payloads never make the decoder read or write outside its buffers (the
// sanitizer builds check the reads); it returns an error or a count within capacity.
TEST(FseDecompress, SurvivesTruncationAndBitFlips) {
  const auto plane = test::geometric_plane(4096, 2.0, 22);
  size_t r = 0;
  const auto payload = compress(plane, &r);
  ASSERT_GE(r, 2u);
  std::vector<uint8_t> out(4096 + 1, 0xEE);
  for (size_t len = 0; len < payload.size(); ++len) {
    std::vector<uint8_t> cut(payload.begin(), payload.begin() + len);  // exact-size buffer
    const size_t d = FSE_decompress(out.data(), 4096, cut.data(), cut.size());
    EXPECT_TRUE(FSE_isError(d) || d <= 4096);
  }
  test::Rng rng(5);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> bad = payload;
    bad[rng.next() % bad.size()] ^= static_cast<uint8_t>(1u << (rng.next() % 8));
    const size_t d = FSE_decompress(out.data(), 4096, bad.data(), bad.size());
    EXPECT_TRUE(FSE_isError(d) || d <= 4096);
  }
  EXPECT_EQ(out[4096], 0xEE);
}

TEST(FseTable, DescriptionRoundTripsWithLessThanOneAndZeroRuns) {
  uint32_t counts[256] = {};
  counts[0] = 5000;
  counts[1] = 3;    // below one cell at log 5: "less than 1"
  counts[9] = 700;  // a run of 7 zeros before it
  counts[200] = 1;  // a long run of zeros
  counts[255] = 40;
  FseNorm norm;
  normalize_counts(norm, counts, 255, 5744, 5);
  int sum = 0;
  for (unsigned s = 0; s <= 255; ++s) sum += norm.norm[s] == kFseLessThanOne ? 1 : norm.norm[s];
  EXPECT_EQ(sum, 32);
  EXPECT_EQ(norm.norm[1], kFseLessThanOne);
  uint8_t buf[300];
  const size_t size = write_fse_description(buf, sizeof buf, norm);
  ASSERT_GT(size, 0u);
  FseNorm back;
  ASSERT_EQ(read_fse_description(back, buf, size, 12), size);
  EXPECT_EQ(back.table_log, 5u);
  EXPECT_EQ(back.max_symbol, 255u);
  for (unsigned s = 0; s <= 255; ++s) EXPECT_EQ(back.norm[s], norm.norm[s]) << s;
}

// Decoding tables: a one-cell symbol reads the full accuracy log from baseline 0, and
// a symbol of probability 5 at accuracy log 7 reads 5, 5, 5, 4, 4 bits from baselines
// 32, 64, 96, 0, 16 over its states in state order.
TEST(FseTable, DecodingTableFollowsTheSpreadAndBaselineRules) {
  FseNorm norm{};
  norm.table_log = 7;
  norm.max_symbol = 1;
  norm.norm[0] = 1;
  norm.norm[1] = 127;
  FseDecodeEntry table[128];
  build_fse_decode_table(table, norm);
  EXPECT_EQ(table[0].symbol, 0);
  EXPECT_EQ(table[0].nbits, 7);
  EXPECT_EQ(table[0].baseline, 0);
  int zeros = 0;
  for (const auto& e : table) zeros += e.symbol == 0;
  EXPECT_EQ(zeros, 1);

  FseNorm ex{};
  ex.table_log = 7;
  ex.max_symbol = 2;
  ex.norm[0] = 1;
  ex.norm[1] = 5;
  ex.norm[2] = 122;
  FseDecodeEntry t2[128];
  build_fse_decode_table(t2, ex);
  // Symbol 0 sits at state 0; with the step 64 + 16 + 3 = 83 symbol 1 starts at 83.
  std::vector<unsigned> states;
  for (unsigned u = 0; u < 128; ++u)
    if (t2[u].symbol == 1) states.push_back(u);
  ASSERT_EQ(states.size(), 5u);
  const unsigned bits[] = {5, 5, 5, 4, 4};
  const unsigned base[] = {32, 64, 96, 0, 16};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t2[states[i]].nbits, bits[i]);
    EXPECT_EQ(t2[states[i]].baseline, base[i]);
  }
}

}  // namespace
}  // namespace orlex
