// Tests of the Huffman block coder: verdicts, round trips, code lengths, damaged payloads.
// SPDX-License-Identifier: MIT
#include "common/entropy/huf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/entropy/histogram.h"
#include "common/entropy/huf_compress.h"
#include "common/entropy/huf_decompress.h"
#include "common/entropy/huf_double_table.h"
#include "common/entropy/huf_table.h"
#include "common/entropy/huf_table_choice.h"
#include "common/entropy/test_planes.h"
#include "common/format/bytes.h"

namespace orlex {
namespace {

std::vector<uint8_t> compress(const std::vector<uint8_t>& plane, size_t* result) {
  std::vector<uint8_t> out(HUF_compressBound(plane.size()));
  *result = HUF_compress(out.data(), out.size(), plane.data(), plane.size());
  if (!HUF_isError(*result) && *result >= 1) out.resize(*result);
  return out;
}

size_t max_count(const std::vector<uint8_t>& v) {
  size_t c[256] = {};
  for (const uint8_t b : v) ++c[b];
  return v.empty() ? 0 : *std::max_element(c, c + 256);
}

TEST(HufCompress, RoundTripsEveryPlaneOfTheTableWithTheRightVerdict) {
  for (const auto& [name, plane] : test::plane_table()) {
    SCOPED_TRACE(name);
    const size_t n = plane.size();
    size_t r = 0;
    const auto payload = compress(plane, &r);
    ASSERT_FALSE(HUF_isError(r));
    const size_t top = max_count(plane);
    if (n == 0) {
      EXPECT_EQ(r, 0u);
    } else if (top == n) {
      ASSERT_EQ(r, 1u);
      EXPECT_EQ(payload[0], plane[0]);
    } else if (top <= n / 128 + 4 || n < kHufMinFourStreamInput) {
      EXPECT_EQ(r, 0u);
    }
    if (r == 0) continue;
    if (r >= 2) {
      EXPECT_LT(r, n - 1);
    }
    std::vector<uint8_t> back(n + 16, 0xEE);
    EXPECT_EQ(HUF_decompress(back.data(), n, payload.data(), payload.size()), n);
    EXPECT_TRUE(std::equal(plane.begin(), plane.end(), back.begin()));
    EXPECT_EQ(back[n], 0xEE) << "wrote past n";
  }
}

TEST(HufCompress, PicksTheTreeDescriptionFormByTheLargestSymbol) {
  struct Case {
    const char* name;
    std::vector<uint8_t> plane;
    bool fse_weights;
  };
  std::vector<uint8_t> sym128 = test::geometric_plane(6144, 3.0, 40);
  sym128[7] = 128;  // 128 weights: the direct form still holds them
  const Case cases[] = {
      {"high symbols", test::high_symbol_plane(6144, 41), true},
      {"largest symbol 128", sym128, false},
      {"skewed 4096", test::geometric_plane(4096, 1.0, 42), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t r = 0;
    const auto payload = compress(c.plane, &r);
    ASSERT_GE(r, 2u);
    if (c.fse_weights) {
      EXPECT_LT(payload[0], 128);
    } else {
      // Either form may win below 129 symbols; the direct one is always possible.
      EXPECT_TRUE(payload[0] < 128 || payload[0] - 127u <= 128u);
    }
  }
}

TEST(HufCompress, SmallCapacityGivesNotCompressibleAndLargeInputAnError) {
  const auto plane = test::geometric_plane(4096, 2.0, 43);
  for (const size_t capacity : {size_t{0}, size_t{7}, size_t{40}, size_t{1000}}) {
    std::vector<uint8_t> out(capacity);
    EXPECT_EQ(HUF_compress(out.data(), capacity, plane.data(), plane.size()), 0u) << capacity;
  }
  const std::vector<uint8_t> big(kHufMaxInput + 1, 3);
  std::vector<uint8_t> out(HUF_compressBound(big.size()));
  EXPECT_TRUE(HUF_isError(HUF_compress(out.data(), out.size(), big.data(), big.size())));
}

// The payload stays within 3% of n * entropy / 8 plus its tree description and jump table.
TEST(HufCompress, PayloadIsCloseToTheOrderZeroEntropy) {
  for (const double scale : {2.0, 8.0, 30.0}) {
    for (const size_t n : {size_t{4096}, size_t{6144}, size_t{24576}}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " n " << n);
      const auto plane = test::geometric_plane(n, scale, 99 + n);
      size_t r = 0;
      const auto payload = compress(plane, &r);
      ASSERT_GE(r, 2u);
      HufDecodeTable table;
      const size_t desc = read_tree_description(table, payload.data(), payload.size());
      ASSERT_FALSE(HUF_isError(desc));
      const double ideal = static_cast<double>(n) * test::entropy_bits_per_byte(plane) / 8;
      EXPECT_LE(static_cast<double>(r - desc - kHufJumpTableSize), ideal * 1.03 + 4)
          << "desc " << desc;
    }
  }
}

TEST(HufCodeLengths, AreOptimalWithinTheLimit) {
  // Fibonacci counts: the unlimited optimum is a chain as deep as the alphabet.
  uint32_t counts[30];
  uint32_t a = 1, b = 1;
  for (auto& c : counts) {
    c = a;
    const uint32_t t = a + b;
    a = b;
    b = t;
  }
  uint8_t lengths[30];
  EXPECT_EQ(build_code_lengths(lengths, counts, 29, 11), 11u);
  double kraft = 0;
  for (const uint8_t l : lengths) kraft += std::ldexp(1.0, -l);
  EXPECT_DOUBLE_EQ(kraft, 1.0);
  for (int s = 1; s < 30; ++s) EXPECT_LE(lengths[s], lengths[s - 1]) << s;
  // Without a binding limit it is the plain Huffman chain: 1, 2, ..., 28, 29, 29.
  uint8_t free_lengths[30];
  EXPECT_EQ(build_code_lengths(free_lengths, counts, 29, 12), 12u);
  uint32_t five[5] = {1, 1, 2, 4, 8};
  uint8_t l5[5];
  EXPECT_EQ(build_code_lengths(l5, five, 4, 11), 4u);
  const uint8_t want[5] = {4, 4, 3, 2, 1};
  EXPECT_TRUE(std::equal(l5, l5 + 5, want));
}

// Depth of a plain Huffman code for the counts, by repeated merging of the two lightest.
unsigned unlimited_depth(const uint32_t* counts, unsigned max_symbol) {
  std::vector<std::pair<uint64_t, unsigned>> items;  // weight, depth of the subtree
  for (unsigned s = 0; s <= max_symbol; ++s)
    if (counts[s]) items.emplace_back(counts[s], 0);
  while (items.size() > 1) {
    std::sort(items.begin(), items.end(), std::greater<>());
    const auto a = items.back();
    items.pop_back();
    const auto b = items.back();
    items.pop_back();
    items.emplace_back(a.first + b.first, std::max(a.second, b.second) + 1);
  }
  return items[0].second;
}

TEST(HufCodeLengths, CostAsLittleAsPackageMergeOnEveryKindOfPlane) {
  // The fast construction and the package-merge reference may break ties apart: the
  // same coded size when the unlimited code fits, within the slack when the limit
  // binds, a complete code, and no length above the limit either way. The limits
  // include a binding one (9 bits) for the wide planes.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> planes;
  for (const auto& [name, plane] : test::plane_table()) planes.emplace_back(name, plane);
  for (const double scale : {0.3, 1.0, 3.0, 12.0, 40.0})
    planes.emplace_back("geometric " + std::to_string(scale),
                        test::geometric_plane(4096, scale, 7));
  planes.emplace_back("fibonacci 20", test::fibonacci_plane(20, 3));
  for (const auto& [name, plane] : planes) {
    uint32_t counts[256] = {};
    for (const uint8_t b : plane) ++counts[b];
    unsigned max_symbol = 0, present = 0;
    for (unsigned s = 0; s < 256; ++s)
      if (counts[s]) max_symbol = s, ++present;
    if (present < 2) continue;
    for (const unsigned limit : {9u, 11u, 12u}) {
      if ((1u << limit) < present) continue;
      SCOPED_TRACE(name + " limit " + std::to_string(limit));
      uint8_t fast[256], reference[256];
      const unsigned longest = build_code_lengths(fast, counts, max_symbol, limit);
      build_code_lengths_package_merge(reference, counts, max_symbol, limit);
      uint64_t fast_bits = 0, reference_bits = 0;
      uint64_t kraft = 0;  // in units of 2^-limit
      unsigned deepest = 0;
      for (unsigned s = 0; s <= max_symbol; ++s) {
        EXPECT_EQ(fast[s] == 0, counts[s] == 0) << s;
        fast_bits += uint64_t{counts[s]} * fast[s];
        reference_bits += uint64_t{counts[s]} * reference[s];
        if (fast[s]) kraft += uint64_t{1} << (limit - fast[s]);
        deepest = std::max<unsigned>(deepest, fast[s]);
      }
      EXPECT_GE(fast_bits, reference_bits);
      EXPECT_LE((fast_bits - reference_bits) * kHufLengthSlack, reference_bits);
      // Audio-like planes at the encoder's limit never reach the fallback: the repair
      // alone must stay close to the optimum there.
      if (name.starts_with("geometric") && limit == kHufMaxBitsWrite) {
        EXPECT_LE((fast_bits - reference_bits) * 1000, reference_bits);
      }
      if (unlimited_depth(counts, max_symbol) <= limit) {
        EXPECT_EQ(fast_bits, reference_bits);
      }
      EXPECT_EQ(kraft, uint64_t{1} << limit);
      EXPECT_EQ(longest, deepest);
      EXPECT_LE(longest, limit);
    }
  }
}

// The leaves' order decides which of two equal counts gets the longer code, so it must
// be the one sorting all keys gives, for few or many symbols, counts on either side of
// the directly placed range, and ties.
TEST(HufCodeLengths, LeavesComeInTheOrderOfAFullSort) {
  std::mt19937 rng(21);
  for (int t = 0; t < 300; ++t) {
    uint32_t counts[256] = {};
    const unsigned max_symbol = t % 3 == 0 ? 255 : rng() % 256;
    const unsigned spread = t % 4 == 0 ? 4 : t % 4 == 1 ? 300 : t % 4 == 2 ? 30000 : 258;
    for (unsigned s = 0; s <= max_symbol; ++s)
      if (rng() % 5 != 0) counts[s] = t % 4 == 3 ? 250 + rng() % 12 : rng() % spread;
    std::vector<uint64_t> expected;
    for (unsigned s = 0; s <= max_symbol; ++s)
      if (counts[s]) expected.push_back(uint64_t{counts[s]} << 8 | s);
    std::sort(expected.begin(), expected.end());
    uint64_t keys[256];
    uint8_t lengths[256];
    std::fill(lengths, lengths + 256, uint8_t{9});
    const unsigned k = sorted_leaves(keys, lengths, counts, max_symbol);
    ASSERT_EQ(std::vector<uint64_t>(keys, keys + k), expected) << "case " << t;
    for (unsigned s = 0; s <= max_symbol; ++s) ASSERT_EQ(lengths[s], 0) << "case " << t;
  }
}

TEST(HufCodes, FollowTheCanonicalOrderOfTheFormat) {
  // Weights 4 3 2 0 1 1 for A..F give F..A the codes 0000 0001 001 01 1 (A = 1).
  const uint8_t lengths[6] = {1, 2, 3, 0, 4, 4};
  HufCode codes[6];
  assign_codes(codes, lengths, 5, 4);
  EXPECT_EQ(codes[0].code, 1);
  EXPECT_EQ(codes[1].code, 1);
  EXPECT_EQ(codes[2].code, 1);
  EXPECT_EQ(codes[4].code, 0);
  EXPECT_EQ(codes[5].code, 1);
  EXPECT_EQ(codes[4].nbits, 4);
}

TEST(HufDecompress, BuildsTheTableOfTheFormatsWorkedExample) {
  const uint8_t desc[] = {127 + 5, 0x43, 0x20, 0x10};  // weights A..E: 4 3 2 0 1 (F implied)
  HufDecodeTable table;
  ASSERT_EQ(read_tree_description(table, desc, sizeof desc), sizeof desc);
  EXPECT_EQ(table.max_bits, 4u);
  // Entry for the code 1xxx is A with 1 bit; 0000 is E, 0001 F, 001x C, 01xx B.
  EXPECT_EQ(table.entry[8], 0 | 1 << 8);
  EXPECT_EQ(table.entry[0], 4 | 4 << 8);
  EXPECT_EQ(table.entry[1], 5 | 4 << 8);
  EXPECT_EQ(table.entry[2], 2 | 3 << 8);
  EXPECT_EQ(table.entry[4], 1 | 2 << 8);
}

// The double-symbol table built by runs matches the entry-by-entry reference, and
// on skewed planes most lookups do yield two symbols.
TEST(HufDecodeTables, DoubleTableMatchesItsReference) {
  static uint32_t fast[1u << kHufMaxBitsRead], ref[1u << kHufMaxBitsRead];
  int tables = 0;
  for (const auto& [name, plane] : test::plane_table()) {
    size_t r = 0;
    const auto payload = compress(plane, &r);
    if (HUF_isError(r) || r < 2) continue;
    SCOPED_TRACE(name);
    HufDecodeTable t;
    ASSERT_FALSE(HUF_isError(read_tree_description(t, payload.data(), payload.size())));
    build_double_table(fast, t.entry, t.max_bits);
    build_double_table_reference(ref, t.entry, t.max_bits);
    ASSERT_TRUE(std::equal(fast, fast + (1u << t.max_bits), ref));
    ++tables;
  }
  EXPECT_GE(tables, 20);
  const auto skewed = test::geometric_plane(24576, 3.0, 60);
  size_t r = 0;
  const auto payload = compress(skewed, &r);
  HufDecodeTable t;
  ASSERT_FALSE(HUF_isError(read_tree_description(t, payload.data(), payload.size())));
  build_double_table(fast, t.entry, t.max_bits);
  const unsigned pairs = static_cast<unsigned>(
      std::count_if(fast, fast + (1u << t.max_bits), [](uint32_t e) { return e >> 24 == 2; }));
  EXPECT_GT(pairs, (1u << t.max_bits) / 2);
}

// The cost model's expected symbols per double lookup is the share of double-table
// entries that hold two symbols (every index is equally likely under the code's own
// distribution), worked out by hand on the format's example; and the model keeps the
// double table to long planes of short codes.
TEST(HufDecodeTables, CostModelAgreesWithTheDoubleTable) {
  const uint8_t desc[] = {127 + 5, 0x43, 0x20, 0x10};  // codes of 1, 2, 3, 4 and 4 bits
  HufDecodeTable worked;
  ASSERT_EQ(read_tree_description(worked, desc, sizeof desc), sizeof desc);
  // 1 + 1/2 * P(l <= 3) + 1/4 * P(l <= 2) + 1/8 * P(l <= 1)
  EXPECT_EQ(symbols_per_lookup(worked), 1.6875);
  static uint32_t t2[1u << kHufMaxBitsRead];
  int tables = 0;
  for (const auto& [name, plane] : test::plane_table()) {
    size_t r = 0;
    const auto payload = compress(plane, &r);
    if (HUF_isError(r) || r < 2) continue;
    SCOPED_TRACE(name);
    HufDecodeTable t;
    ASSERT_FALSE(HUF_isError(read_tree_description(t, payload.data(), payload.size())));
    build_double_table(t2, t.entry, t.max_bits);
    const auto pairs =
        std::count_if(t2, t2 + (1u << t.max_bits), [](uint32_t e) { return e >> 24 == 2; });
    EXPECT_EQ(symbols_per_lookup(t), 1 + static_cast<double>(pairs) / (1u << t.max_bits));
    EXPECT_FALSE(double_table_pays(t, (size_t{1} << t.max_bits) / 2));
    ++tables;
  }
  EXPECT_GE(tables, 20);
  const auto skewed = test::geometric_plane(24576, 3.0, 60);
  size_t r = 0;
  const auto payload = compress(skewed, &r);
  HufDecodeTable t;
  ASSERT_FALSE(HUF_isError(read_tree_description(t, payload.data(), payload.size())));
  EXPECT_TRUE(double_table_pays(t, skewed.size()));
}

// The single-symbol and double-symbol tables decode every payload alike, damaged
// ones included (same result, same bytes up to where they stop agreeing on damage).
TEST(HufDecompress, BothTablePathsDecodeAlike) {
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<size_t> sizes;
  for (const auto& [name, plane] : test::plane_table()) {
    size_t r = 0;
    const auto payload = compress(plane, &r);
    if (HUF_isError(r) || r < 2) continue;
    payloads.push_back(payload);
    sizes.push_back(plane.size());
    SCOPED_TRACE(name);
    std::vector<uint8_t> a(plane.size()), b(plane.size());
    EXPECT_EQ(decompress_huf_payload(a.data(), a.size(), payload.data(), payload.size(),
                                     HufTablePath::single_symbol),
              plane.size());
    EXPECT_EQ(decompress_huf_payload(b.data(), b.size(), payload.data(), payload.size(),
                                     HufTablePath::double_symbol),
              plane.size());
    EXPECT_EQ(a, plane);
    EXPECT_EQ(b, plane);
  }
  test::Rng rng(8);
  for (int i = 0; i < 2000; ++i) {
    const size_t k = rng.next() % payloads.size();
    auto bad = payloads[k];
    bad[rng.next() % bad.size()] ^= static_cast<uint8_t>(1u << (rng.next() % 8));
    std::vector<uint8_t> a(sizes[k]), b(sizes[k]);
    const size_t ra = decompress_huf_payload(a.data(), a.size(), bad.data(), bad.size(),
                                             HufTablePath::single_symbol);
    const size_t rb = decompress_huf_payload(b.data(), b.size(), bad.data(), bad.size(),
                                             HufTablePath::double_symbol);
    ASSERT_EQ(ra, rb);
    if (!HUF_isError(ra)) {
      ASSERT_EQ(a, b);
    }
  }
}

TEST(HufDecompress, RejectsMalformedPayloads) {
  const auto plane = test::geometric_plane(6144, 3.0, 50);
  size_t r = 0;
  const auto payload = compress(plane, &r);
  ASSERT_GE(r, 2u);
  HufDecodeTable table;
  const size_t desc = read_tree_description(table, payload.data(), payload.size());
  ASSERT_FALSE(HUF_isError(desc));
  auto with = [&](size_t at, uint16_t v) {
    auto p = payload;
    store_le16(p.data() + at, v);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"zero bytes", {}},
      {"header only", {payload[0], 0}},
      {"jump table past the payload", with(desc, 0xFFFF)},
      {"stream 4 empty",
       with(desc + 4,
            static_cast<uint16_t>(payload.size() - desc - 6 - load_le16(payload.data() + desc) -
                                  load_le16(payload.data() + desc + 2)))},
      {"stream 1 one byte short", with(desc, load_le16(payload.data() + desc) - 1)},
      {"truncated", std::vector<uint8_t>(payload.begin(), payload.end() - 1)},
      {"no weight of 1", {127 + 2, 0x33, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
      {"weights that do not complete", {127 + 3, 0x22, 0x10, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
      {"weight above 12", {127 + 2, 0xD1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
  };
  std::vector<uint8_t> out(6144);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(HUF_isError(HUF_decompress(out.data(), 6144, c.bytes.data(), c.bytes.size())));
  }
}

// A hand-made payload: the direct tree description of weights 3, 2, 1 for symbols 0, 1, 2
// (symbol 3 implied, weight 1), so the codes are 0 = 1, 1 = 01, 2 = 000, 3 = 001; a jump
// table; and four streams of the given bits.
struct HandPayload {
  static std::vector<bool> code(uint8_t symbol) {
    switch (symbol) {
      case 0:
        return {1};
      case 1:
        return {0, 1};
      case 2:
        return {0, 0, 0};
      default:
        return {0, 0, 1};
    }
  }
  static std::vector<bool> bits_of(const std::vector<uint8_t>& symbols) {
    std::vector<bool> bits;
    for (const uint8_t s : symbols)
      for (const bool b : code(s)) bits.push_back(b);
    return bits;
  }
  static std::vector<uint8_t> make(const std::vector<bool> (&streams)[4]) {
    std::vector<uint8_t> p = {127 + 3, 0x32, 0x10, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const std::vector<uint8_t> bytes = test::backward_stream(streams[k]);
      if (k < 3) store_le16(p.data() + 3 + 2 * k, static_cast<uint16_t>(bytes.size()));
      p.insert(p.end(), bytes.begin(), bytes.end());
    }
    return p;
  }
};

// Each of the four streams must end exactly with its last symbol: one bit left over, or
// one bit missing (the last code runs past the stream's start), makes the payload invalid,
// in any stream, short or long enough for the fast loops, with either table.
TEST(HufDecompress, EveryStreamIsConsumedExactly) {
  test::Rng rng(12);
  for (const size_t n : {size_t{12}, size_t{31}, size_t{64}, size_t{401}, size_t{2000}}) {
    std::vector<uint8_t> plane(n);
    for (auto& b : plane) b = static_cast<uint8_t>(rng.next() % 4);
    const size_t segment = (n + 3) / 4;
    std::vector<bool> exact[4];
    for (size_t k = 0; k < 4; ++k) {
      const auto from = plane.begin() + static_cast<ptrdiff_t>(std::min(n, k * segment));
      const auto to = plane.begin() + static_cast<ptrdiff_t>(std::min(n, (k + 1) * segment));
      exact[k] = HandPayload::bits_of({from, to});
    }
    for (const HufTablePath path : {HufTablePath::single_symbol, HufTablePath::double_symbol}) {
      SCOPED_TRACE("n " + std::to_string(n) +
                   (path == HufTablePath::single_symbol ? ", single" : ", double"));
      const std::vector<uint8_t> payload = HandPayload::make(exact);
      std::vector<uint8_t> out(n);
      ASSERT_EQ(decompress_huf_payload(out.data(), n, payload.data(), payload.size(), path), n);
      EXPECT_EQ(out, plane);
      for (size_t k = 0; k < 4; ++k) {
        for (const bool extra : {true, false}) {
          SCOPED_TRACE("stream " + std::to_string(k + 1) +
                       (extra ? " one bit long" : " one bit short"));
          std::vector<bool> streams[4] = {exact[0], exact[1], exact[2], exact[3]};
          if (extra) {
            streams[k].push_back(false);
          } else {
            streams[k].pop_back();
          }
          const std::vector<uint8_t> bad = HandPayload::make(streams);
          EXPECT_EQ(decompress_huf_payload(out.data(), n, bad.data(), bad.size(), path),
                    kEntropyErrorCorrupt);
        }
      }
    }
  }
}

// With n = 1, 2 or 5 the first three streams would need more than n bytes (3 ceil(n / 4) > n):
// such a payload is invalid however well formed its streams, and nothing is written past
// dst[n] (exact-size buffers: the address sanitizer builds catch a byte written past them).
TEST(HufDecompress, RejectsSizesWhoseFirstThreeStreamsDoNotFit) {
  for (const size_t n : {size_t{1}, size_t{2}, size_t{5}}) {
    const size_t segment = (n + 3) / 4;
    const std::vector<bool> full = HandPayload::bits_of(std::vector<uint8_t>(segment, 1));
    // Streams 1 to 3 hold ceil(n / 4) symbols each, stream 4 none: what a decoder without
    // the check would take for a payload of n bytes.
    const std::vector<bool> streams[4] = {full, full, full, {}};
    const std::vector<uint8_t> built = HandPayload::make(streams);
    ASSERT_NE(built.size(), n);
    for (const HufTablePath path : {HufTablePath::single_symbol, HufTablePath::double_symbol}) {
      SCOPED_TRACE("n " + std::to_string(n));
      const std::unique_ptr<uint8_t[]> src(new uint8_t[built.size()]);
      std::copy(built.begin(), built.end(), src.get());
      const std::unique_ptr<uint8_t[]> dst(new uint8_t[n]);
      EXPECT_EQ(decompress_huf_payload(dst.get(), n, src.get(), built.size(), path),
                kEntropyErrorCorrupt);
    }
  }
}

TEST(HufDecompress, SurvivesTruncationAndBitFlips) {
  const auto plane = test::high_symbol_plane(4096, 51);
  size_t r = 0;
  const auto payload = compress(plane, &r);
  ASSERT_GE(r, 2u);
  ASSERT_LT(payload[0], 128);  // FSE-compressed weights: damage reaches that decoder too
  std::vector<uint8_t> out(4096 + 1, 0xEE);
  for (size_t len = 2; len < payload.size(); ++len) {
    std::vector<uint8_t> cut(payload.begin(), payload.begin() + len);
    EXPECT_TRUE(HUF_isError(HUF_decompress(out.data(), 4096, cut.data(), cut.size())));
  }
  test::Rng rng(6);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bad = payload;
    // Damage the description more often: it is where the table is built.
    const size_t at =
        (i & 1) ? rng.next() % std::min<size_t>(bad.size(), 80) : rng.next() % bad.size();
    bad[at] ^= static_cast<uint8_t>(1u << (rng.next() % 8));
    const size_t d = HUF_decompress(out.data(), 4096, bad.data(), bad.size());
    EXPECT_TRUE(HUF_isError(d) || d == 4096);
  }
  EXPECT_EQ(out[4096], 0xEE);
}

// The BMI2 loop of the streams writes the portable loop's bytes, and the counted entry
// takes the plain one's verdicts and bytes, on every plane of the table (streams of
// every length modulo the five codes a flush), also on the capacities around the
// payload's size where fitting turns into not fitting.
TEST(HufCompress, EveryLoopAndEntryWritesTheSameBytes) {
  const bool bmi2 = __builtin_cpu_supports("bmi2");
  auto planes = test::plane_table();
  for (size_t n = 12; n < 40; ++n) planes.push_back({"short", test::geometric_plane(n, 2.0, n)});
  for (const auto& [name, plane] : planes) {
    SCOPED_TRACE(name + " " + std::to_string(plane.size()));
    const size_t n = plane.size();
    size_t r = 0;
    const auto expected = compress(plane, &r);
    uint32_t counts[256];
    const HistogramSummary h = count_bytes(counts, plane.data(), n);
    for (const CoderPath path : {CoderPath::portable, CoderPath::bmi2}) {
      if (path == CoderPath::bmi2 && !bmi2) continue;
      std::vector<uint8_t> out(HUF_compressBound(n));
      ASSERT_EQ(HUF_compress_counted(out.data(), out.size(), plane.data(), n, counts, h, path), r);
      if (HUF_isError(r) || r < 2) continue;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
      for (size_t capacity = r - 1; capacity <= r + 8; ++capacity) {
        std::vector<uint8_t> plain(capacity), counted(capacity);
        const size_t want = HUF_compress(plain.data(), capacity, plane.data(), n);
        ASSERT_EQ(HUF_compress_counted(counted.data(), capacity, plane.data(), n, counts, h, path),
                  want)
            << "capacity " << capacity;
        if (want >= 2) {
          EXPECT_TRUE(std::equal(expected.begin(), expected.end(), counted.begin()));
        }
      }
    }
    if (!bmi2 || n < kHufMinFourStreamInput || h.distinct < 2) continue;
    uint8_t lengths[256];
    const unsigned max_bits = build_code_lengths(lengths, counts, h.max_symbol, kHufMaxBitsWrite);
    HufCode codes[256];
    assign_codes(codes, lengths, h.max_symbol, max_bits);
    std::vector<uint8_t> a(HUF_compressBound(n)), b(HUF_compressBound(n));
    const size_t sa = encode_huf_streams(a.data(), a.size(), plane.data(), n, codes);
    const size_t sb = encode_huf_streams_bmi2(b.data(), b.size(), plane.data(), n, codes);
    ASSERT_EQ(sa, sb);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(sa), b.begin()));
  }
}

}  // namespace
}  // namespace orlex
