// Tests of the FSE block coder: verdicts, round trips, size against entropy, damaged payloads.
// SPDX-License-Identifier: MIT
#include "common/entropy/fse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "common/entropy/fse_compress.h"
#include "common/entropy/fse_decompress.h"
#include "common/entropy/fse_table.h"
#include "common/entropy/histogram.h"
#include "common/entropy/test_planes.h"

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

// The stream loop loads the container's next position before the bits of an update
// are known; it must hold for every length (each way in and out of the loop) and for
// updates of the widest the decoder accepts: 12 bits, from a table of one-cell symbols.
TEST(FseDecompress, StreamsOfEveryLengthAndWidthDecodeExactly) {
  struct Table {
    const char* name;
    FseNorm norm;
    std::vector<uint8_t> symbols;  // what the streams are made of, in turn
  };
  std::vector<Table> tables;
  {
    FseNorm wide{};  // 255 one-cell symbols: each of their updates reads 12 bits
    wide.table_log = kFseMaxTableLogRead;
    wide.max_symbol = 255;
    wide.norm[0] = static_cast<int16_t>(kFseMaxTableSize - 255);
    std::vector<uint8_t> rare;
    for (unsigned s = 1; s <= 255; ++s) {
      wide.norm[s] = 1;
      rare.push_back(static_cast<uint8_t>(s));
    }
    tables.push_back({"12-bit updates", wide, rare});
  }
  {
    const auto plane = test::geometric_plane(6144, 3.0, 31);
    uint32_t counts[256];
    const HistogramSummary h = count_bytes(counts, plane.data(), plane.size());
    FseNorm norm;
    choose_and_normalize(norm, counts, h.max_symbol, plane.size(), h.distinct,
                         kFseMaxTableLogWrite);
    tables.push_back({"audio plane", norm, plane});
  }
  for (const Table& t : tables) {
    FseEncodeTable enc;
    build_fse_encode_table(enc, t.norm);
    const auto dec = std::make_unique<FseDecodeTable>();
    build_fse_decode_table(*dec, t.norm);
    std::vector<size_t> lengths;
    for (size_t n = 2; n <= 300; ++n) lengths.push_back(n);
    for (const size_t n : {1021, 1024, 4097, 6144}) lengths.push_back(n);
    for (const size_t n : lengths) {
      SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(n) + " symbols");
      std::vector<uint8_t> src(n);
      for (size_t i = 0; i < n; ++i) src[i] = t.symbols[(i * 7 + n) % t.symbols.size()];
      std::vector<uint8_t> stream(2 * n + 16);  // up to 12 bits a symbol
      const size_t size = encode_fse_stream(stream.data(), stream.size(), src.data(), n, enc);
      ASSERT_GT(size, 0u);
      stream.resize(size);  // exact size: the sanitizer builds catch a read outside it
      std::vector<uint8_t> out(n + 1, 0xEE);
      ASSERT_EQ(decode_fse_stream(out.data(), n, stream.data(), size, *dec), n);
      ASSERT_TRUE(std::equal(src.begin(), src.end(), out.begin()));
      EXPECT_EQ(out[n], 0xEE);
      EXPECT_EQ(decode_fse_stream(out.data(), n - 1, stream.data(), size, *dec),
                kEntropyErrorTooSmall);
    }
  }
}

// The two initial states must lie within the stream: with fewer than 2 AL bits under the end
// mark the stream is invalid (no zeros are made up for them), and from 2 AL bits on it decodes,
// ending when an update runs past the start. Two symbols of 16 cells each in a table of 32:
// every update reads one bit, so k >= 10 bits give k - 8 symbols.
TEST(FseDecompress, InitialStatesMustLieWithinTheStream) {
  FseNorm norm{};
  norm.table_log = 5;
  norm.max_symbol = 1;
  norm.norm[0] = 16;
  norm.norm[1] = 16;
  FseDecodeTable table;
  build_fse_decode_table(table, norm);
  // A real payload's description in front of the stream: the whole payload is refused alike.
  const auto plane = test::geometric_plane(2048, 2.0, 23);
  size_t r = 0;
  const auto payload = compress(plane, &r);
  ASSERT_GE(r, 2u);
  FseNorm real;
  const size_t desc = read_fse_description(real, payload.data(), payload.size(), 12);
  ASSERT_FALSE(FSE_isError(desc));
  for (size_t k = 0; k <= 16; ++k) {
    SCOPED_TRACE(std::to_string(k) + " bits");
    const std::vector<uint8_t> stream = test::backward_stream(std::vector<bool>(k, true));
    const size_t symbols = k < 10 ? 0 : k - 8;
    std::vector<uint8_t> out(std::max<size_t>(symbols, 1));
    const size_t d = decode_fse_stream(out.data(), out.size(), stream.data(), stream.size(), table);
    EXPECT_EQ(d, k < 10 ? kEntropyErrorCorrupt : symbols);
    if (2 * real.table_log <= k) continue;
    std::vector<uint8_t> cut(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(desc));
    cut.insert(cut.end(), stream.begin(), stream.end());
    std::vector<uint8_t> whole(plane.size());
    EXPECT_EQ(FSE_decompress(whole.data(), whole.size(), cut.data(), cut.size()),
              kEntropyErrorCorrupt);
  }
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

// The spread of every table size, with and without "less than 1" symbols (which
// make the step skip the last cells), and norms longer than one 8-byte store, is the
// cell-by-cell placement of the rule.
TEST(FseTable, SpreadPlacesEveryCellAsTheRuleDoes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> plane;
  };
  const Case cases[] = {
      {"skewed", test::geometric_plane(4096, 1.0, 5)},
      {"wide", test::geometric_plane(24576, 40.0, 6)},
      {"flat", test::uniform_plane(6144, 7, 200)},
      {"fibonacci", test::fibonacci_plane(18, 8)},
      {"high symbols", test::high_symbol_plane(6144, 9)},
  };
  for (const Case& c : cases) {
    uint32_t counts[256] = {};
    for (const uint8_t b : c.plane) ++counts[b];
    unsigned max_symbol = 0, distinct = 0;
    for (unsigned s = 0; s < 256; ++s)
      if (counts[s]) max_symbol = s, ++distinct;
    for (unsigned log = kFseMinTableLog; log <= kFseMaxTableLogRead; ++log) {
      if ((1u << log) < distinct) continue;
      SCOPED_TRACE(std::string(c.name) + " log " + std::to_string(log));
      FseNorm norm;
      normalize_counts(norm, counts, max_symbol, c.plane.size(), log);
      uint8_t fast[kFseMaxTableSize], reference[kFseMaxTableSize];
      spread_fse_symbols(fast, norm);
      spread_fse_symbols_reference(reference, norm);
      EXPECT_TRUE(std::equal(fast, fast + (1u << log), reference));
    }
  }
}

// The normalisation's log2 needs no maths library; it must still be log2 rounded to
// float, as the library gives it here, for every table index.
// fn(counts, summary, total, log, norm) for every table size (up to max_log) that holds every
// symbol of each plane, with the plane's norms at that size.
template <typename Fn>
void for_each_normalised(const std::vector<std::vector<uint8_t>>& planes, unsigned max_log,
                         Fn&& fn) {
  for (const auto& plane : planes) {
    uint32_t counts[256];
    const HistogramSummary h = count_bytes(counts, plane.data(), plane.size());
    for (unsigned log = kFseMinTableLog; log <= max_log; ++log) {
      if ((1u << log) < h.distinct) continue;
      SCOPED_TRACE("distinct " + std::to_string(h.distinct) + " log " + std::to_string(log));
      FseNorm norm;
      normalize_counts(norm, counts, h.max_symbol, plane.size(), log);
      fn(counts, h, plane.size(), log, norm);
    }
  }
}

// The normalisation one cell at a time as it is meant, by a scan of every symbol for
// each cell: from the floor shares, the cell goes to the symbol whose float gain
// count * (log2(n + 1) - log2 n) is largest (the smaller symbol on a tie); when the
// floors overfill the table, a cell leaves the symbol of at least 2 cells whose loss
// count * (log2 n - log2(n - 1)) is smallest.
FseNorm normalize_by_scans(const uint32_t* counts, unsigned max_symbol, size_t total,
                           unsigned log) {
  FseNorm norm{};
  norm.max_symbol = max_symbol;
  norm.table_log = log;
  const uint64_t share = (uint64_t{1} << (32 + log)) / total;
  int sum = 0;
  for (unsigned s = 0; s <= max_symbol; ++s) {
    if (!counts[s]) continue;
    const uint64_t v = (uint64_t{counts[s]} * share) >> 32;
    norm.norm[s] = static_cast<int16_t>(v < 1 ? 1 : v);
    sum += norm.norm[s];
  }
  const auto lg = [](int n) { return fse_log2(static_cast<unsigned>(n)); };
  for (; sum < (1 << log); ++sum) {
    int best = -1;
    float best_gain = 0;
    for (unsigned s = 0; s <= max_symbol; ++s) {
      if (!counts[s]) continue;
      const int n = norm.norm[s];
      const float gain = static_cast<float>(counts[s]) * (lg(n + 1) - lg(n));
      if (best < 0 || gain > best_gain) best = static_cast<int>(s), best_gain = gain;
    }
    ++norm.norm[best];
  }
  for (; sum > (1 << log); --sum) {
    int best = -1;
    float best_loss = 0;
    for (unsigned s = 0; s <= max_symbol; ++s) {
      const int n = norm.norm[s];
      if (n < 2) continue;
      const float loss = static_cast<float>(counts[s]) * (lg(n) - lg(n - 1));
      if (best < 0 || loss < best_loss) best = static_cast<int>(s), best_loss = loss;
    }
    --norm.norm[best];
  }
  for (unsigned s = 0; s <= max_symbol; ++s)
    if (norm.norm[s] == 1 && uint64_t{counts[s]} << log < total) norm.norm[s] = kFseLessThanOne;
  return norm;
}

// The normalisation's heap gives the cells as the scans do, for every table size of
// planes whose floors fall short of the table and of planes whose one-cell minimum
// overfills it.
TEST(FseTable, NormalisationGivesTheCellsTheScansGive) {
  const std::vector<std::vector<uint8_t>> planes = {
      test::geometric_plane(4096, 1.0, 41),   test::geometric_plane(4096, 40.0, 42),
      test::geometric_plane(24576, 12.0, 43), test::uniform_plane(6144, 44, 200),
      test::high_symbol_plane(6144, 45),      test::fibonacci_plane(20, 46),
      test::uniform_plane(1000, 47, 256),     test::geometric_plane(300, 120.0, 48),
  };
  int overfilled = 0;
  for_each_normalised(planes, kFseMaxTableLogRead,
                      [&](const uint32_t* counts, const HistogramSummary& h, size_t total,
                          unsigned log, const FseNorm& norm) {
                        const FseNorm want = normalize_by_scans(counts, h.max_symbol, total, log);
                        ASSERT_EQ(norm.max_symbol, want.max_symbol);
                        int floors = 0;
                        for (unsigned s = 0; s <= h.max_symbol; ++s) {
                          ASSERT_EQ(norm.norm[s], want.norm[s]) << s;
                          if (counts[s])
                            floors +=
                                std::max<int>(1, static_cast<int>(uint64_t{counts[s]} << log) /
                                                     static_cast<int>(total));
                        }
                        overfilled += floors > (1 << log);
                      });
  EXPECT_GT(overfilled, 0) << "no plane took the branch that takes cells away";
}

TEST(FseTable, LogarithmsWithoutTheMathsLibraryAreTheRoundedOnes) {
  for (unsigned i = 1; i <= kFseMaxTableSize; ++i)
    ASSERT_EQ(fse_log2(i), static_cast<float>(std::log2(static_cast<double>(i)))) << i;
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
  FseDecodeTable table;
  build_fse_decode_table(table, norm);
  EXPECT_EQ(table.info[0].symbol, 0);
  EXPECT_EQ(table.info[0].nbits, 7);
  EXPECT_EQ(table.baseline(0), 0u);
  int zeros = 0;
  for (unsigned u = 0; u < 128; ++u) zeros += table.info[u].symbol == 0;
  EXPECT_EQ(zeros, 1);

  FseNorm ex{};
  ex.table_log = 7;
  ex.max_symbol = 2;
  ex.norm[0] = 1;
  ex.norm[1] = 5;
  ex.norm[2] = 122;
  FseDecodeTable t2;
  build_fse_decode_table(t2, ex);
  // Symbol 0 sits at state 0; with the step 64 + 16 + 3 = 83 symbol 1 starts at 83.
  std::vector<unsigned> states;
  for (unsigned u = 0; u < 128; ++u)
    if (t2.info[u].symbol == 1) states.push_back(u);
  ASSERT_EQ(states.size(), 5u);
  const unsigned bits[] = {5, 5, 5, 4, 4};
  const unsigned base[] = {32, 64, 96, 0, 16};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t2.info[states[i]].nbits, bits[i]);
    EXPECT_EQ(t2.baseline(states[i]), base[i]);
  }
}

// Planes whose normalised counts give one-cell, "less than 1", power-of-two and wide
// norms; fn(norm, cells of the reference spread, table size) for every table size of
// each, up to max_log.
template <typename Fn>
void for_each_table(unsigned max_log, Fn&& fn) {
  const std::vector<std::vector<uint8_t>> planes = {
      test::geometric_plane(4096, 1.0, 21),   test::geometric_plane(24576, 40.0, 22),
      test::uniform_plane(6144, 23, 200),     test::fibonacci_plane(18, 24),
      test::high_symbol_plane(6144, 25),      test::uniform_plane(4096, 26, 2),
      test::geometric_plane(1000, 120.0, 27), test::geometric_plane(4096, 0.3, 28),
  };
  for_each_normalised(
      planes, max_log,
      [&](const uint32_t*, const HistogramSummary&, size_t, unsigned log, const FseNorm& norm) {
        uint8_t cells[kFseMaxTableSize];
        spread_fse_symbols_reference(cells, norm);
        fn(norm, cells, 1u << log);
      });
}

// The description size the table choice counts is the one written: the same bytes
// for every table of the planes, zero runs and "less than 1" norms included.
TEST(FseTable, DescriptionBitsAreTheWrittenOnes) {
  for_each_table(kFseMaxTableLogRead, [](const FseNorm& norm, const uint8_t*, unsigned) {
    uint8_t out[512];
    const size_t bytes = write_fse_description(out, sizeof out, norm);
    ASSERT_GT(bytes, 0u);
    EXPECT_EQ((fse_description_bits(norm) + 7) / 8, bytes);
  });
}

// The decoding table against the rule it stands for: the state u of the reference spread
// that is the k-th of its symbol's c states (in state order) has rank x = c + k, reads
// table_log - floor(log2 x) bits, and adds them to (x << nbits) - table size. Both
// builds are held to it: the one the decoder takes (four states at a time on x86-64)
// and the reference, one state at a time.
TEST(FseTable, DecodingTableReadsTheBitsAndBaselinesOfTheRule) {
  using Build = void (*)(FseDecodeTable&, const FseNorm&);
  const std::pair<const char*, Build> builds[] = {{"decoder's", build_fse_decode_table},
                                                  {"reference", build_fse_decode_table_reference}};
  const auto table = std::make_unique<FseDecodeTable>();
  for (const auto& named : builds) {
    SCOPED_TRACE(named.first);
    const Build build = named.second;
    for_each_table(kFseMaxTableLogRead,
                   [&](const FseNorm& norm, const uint8_t* cells, unsigned size) {
                     build(*table, norm);
                     unsigned seen[256] = {};
                     for (unsigned u = 0; u < size; ++u) {
                       const unsigned s = cells[u];
                       const unsigned c = norm.norm[s] == kFseLessThanOne ? 1 : norm.norm[s];
                       const unsigned x = c + seen[s]++;
                       unsigned nbits = 0;
                       while ((x << nbits) < size) ++nbits;
                       const FseDecodeTable::Info& e = table->info[u];
                       ASSERT_EQ(e.symbol, s) << "state " << u;
                       ASSERT_EQ(e.nbits, nbits) << "state " << u;
                       ASSERT_EQ(e.shift, 63 - nbits) << "state " << u;
                       ASSERT_EQ(table->baseline(u), (x << nbits) - size) << "state " << u;
                     }
                   });
  }
}

// The encoding table against the rule it stands for: from every state x of a symbol of
// c cells the encoder writes the low nbits of x, nbits being the one that brings
// x >> nbits into [c, 2c), and moves to the symbol's state of that rank (its states
// counted in state order from rank c, on the reference spread).
TEST(FseTable, EncodingTableWritesTheBitsAndStatesOfTheRule) {
  for_each_table(
      kFseMaxTableLogWrite, [](const FseNorm& norm, const uint8_t* cells, unsigned size) {
        FseEncodeTable table;
        build_fse_encode_table(table, norm);
        for (unsigned s = 0; s <= norm.max_symbol; ++s) {
          if (norm.norm[s] == 0) continue;
          std::vector<unsigned> states;  // in state order
          for (unsigned u = 0; u < size; ++u)
            if (cells[u] == s) states.push_back(size + u);
          const unsigned c = static_cast<unsigned>(states.size());
          ASSERT_EQ(table.first_state[s], states[0]);
          for (unsigned x = size; x < 2 * size; ++x) {
            unsigned nbits = 0;
            while ((x >> nbits) >= 2 * c) ++nbits;
            ASSERT_EQ((x + table.delta_bits[s]) >> 16, nbits) << "symbol " << s << " state " << x;
            ASSERT_EQ(table.row[s][x >> table.shift[s]], states[(x >> nbits) - c])
                << "symbol " << s << " state " << x;
          }
        }
      });
}

// The BMI2 loop of the stream writes the portable loop's bytes, and the counted entry
// takes the plain one's verdicts and bytes, on every plane of the table, also on the
// capacities around the payload's size where fitting turns into not fitting.
TEST(FseCompress, EveryLoopAndEntryWritesTheSameBytes) {
  const bool bmi2 = __builtin_cpu_supports("bmi2");
  for (const auto& [name, plane] : test::plane_table()) {
    SCOPED_TRACE(name);
    const size_t n = plane.size();
    size_t r = 0;
    const auto expected = compress(plane, &r);
    uint32_t counts[256];
    const HistogramSummary h = count_bytes(counts, plane.data(), n);
    for (const CoderPath path : {CoderPath::portable, CoderPath::bmi2}) {
      if (path == CoderPath::bmi2 && !bmi2) continue;
      std::vector<uint8_t> out(FSE_compressBound(n));
      const size_t got =
          FSE_compress_counted(out.data(), out.size(), plane.data(), n, counts, h, path);
      ASSERT_EQ(got, r) << "path " << int(path);
      if (r < 2) continue;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
      for (size_t capacity = r - 1; capacity <= r + 8; ++capacity) {
        std::vector<uint8_t> plain(capacity), counted(capacity);
        const size_t want = FSE_compress(plain.data(), capacity, plane.data(), n);
        ASSERT_EQ(FSE_compress_counted(counted.data(), capacity, plane.data(), n, counts, h, path),
                  want)
            << "capacity " << capacity;
        if (want >= 2) {
          EXPECT_TRUE(std::equal(expected.begin(), expected.end(), counted.begin()));
        }
      }
    }
    if (n < 2 || h.distinct < 2) continue;
    FseNorm norm;
    choose_and_normalize(norm, counts, h.max_symbol, n, h.distinct, kFseMaxTableLogWrite);
    FseEncodeTable table;
    build_fse_encode_table(table, norm);
    std::vector<uint8_t> a(FSE_compressBound(n)), b(FSE_compressBound(n));
    const size_t sa = encode_fse_stream(a.data(), a.size(), plane.data(), n, table);
    if (!bmi2) continue;
    const size_t sb = encode_fse_stream_bmi2(b.data(), b.size(), plane.data(), n, table);
    ASSERT_EQ(sa, sb);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(sa), b.begin()));
  }
}

}  // namespace
}  // namespace orlex
