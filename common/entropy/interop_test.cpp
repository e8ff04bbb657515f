// Interoperability: our Huffman payloads decoded by an independent decoder, and its payloads by
// ours.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/entropy/fse.h"
#include "common/entropy/fse_table.h"
#include "common/entropy/huf.h"
#include "common/entropy/huf_compress.h"
#include "common/entropy/huf_decompress.h"
#include "common/entropy/huf_table.h"
#include "common/entropy/test_planes.h"
#include "common/entropy/zstd_frame_test_util.h"
#include "common/format/bytes.h"
#include "tests/support/test_files.h"

namespace orlex {
namespace {

std::vector<uint8_t> zstd_decode(const std::vector<uint8_t>& frame, size_t n) {
  std::vector<uint8_t> out(n + 1);
  const size_t r = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(r)) {
    ADD_FAILURE() << "independent decoder: " << ZSTD_getErrorName(r);
    return {};
  }
  out.resize(r);
  return out;
}

// A payload the independent coder wrote, kept in tests/data/entropy.
std::vector<uint8_t> read_testdata(const std::string& name) {
  return test::read_file(test::test_data("entropy") / name);
}

TEST(Interop, IndependentDecoderReadsOurHuffmanPayloads) {
  int compressed = 0, fse_weights = 0;
  for (const auto& [name, plane] : test::plane_table()) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> payload(HUF_compressBound(plane.size()));
    const size_t r = HUF_compress(payload.data(), payload.size(), plane.data(), plane.size());
    if (HUF_isError(r) || r < 2) continue;
    payload.resize(r);
    ++compressed;
    fse_weights += payload[0] < 128;
    EXPECT_EQ(zstd_decode(test::wrap_in_zstd_frame(payload, plane.size()), plane.size()), plane);
  }
  EXPECT_GE(compressed, 20);  // the table's compressible planes did reach the decoder
  EXPECT_GE(fse_weights, 2);
}

// Huffman payloads made by the reference implementation of the format decode to
// what the independent decoder makes of them.
TEST(Interop, WeDecodeReferenceHuffmanPayloads) {
  const struct {
    const char* file;
    size_t n;
  } cases[] = {{"zh_000.bin", 10954}, {"zh_003.bin", 5337}, {"zh_007.bin", 10007},
               {"zh_011.bin", 677},   {"zh_015.bin", 1604}, {"zh_019.bin", 12471}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto payload = read_testdata(c.file);
    ASSERT_FALSE(payload.empty());
    const auto want = zstd_decode(test::wrap_in_zstd_frame(payload, c.n), c.n);
    std::vector<uint8_t> ours(c.n);
    ASSERT_EQ(HUF_decompress(ours.data(), c.n, payload.data(), payload.size()), c.n);
    EXPECT_EQ(ours, want);
  }
}

// FSE payloads of the reference implementation (its FSE-compressed Huffman weights):
// we decode the weights, code a plane of every present symbol with them behind that
// same description, and the independent decoder, reading the weights itself, must
// give the plane back. A misread weight changes the code and breaks the match.
TEST(Interop, WeDecodeReferenceFsePayloadsAsTheIndependentDecoderDoes) {
  const struct {
    const char* file;
    size_t n;
  } cases[] = {{"zf_000.bin", 63},  {"zf_004.bin", 250}, {"zf_008.bin", 61},
               {"zf_012.bin", 198}, {"zf_016.bin", 231}, {"zf_020.bin", 252}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto fse = read_testdata(c.file);
    ASSERT_FALSE(fse.empty());
    ASSERT_LT(fse.size(), 128u);
    std::vector<uint8_t> weights(c.n);
    ASSERT_EQ(FSE_decompress(weights.data(), c.n, fse.data(), fse.size()), c.n);
    std::vector<uint8_t> payload = {static_cast<uint8_t>(fse.size())};
    payload.insert(payload.end(), fse.begin(), fse.end());
    HufDecodeTable table;
    ASSERT_EQ(read_tree_description(table, payload.data(), payload.size()), payload.size());
    uint8_t lengths[256] = {};
    for (unsigned i = 0; i < (1u << table.max_bits); ++i)
      lengths[table.entry[i] & 0xFF] = static_cast<uint8_t>(table.entry[i] >> 8);
    for (size_t s = 0; s < c.n; ++s)
      EXPECT_EQ(lengths[s] ? table.max_bits + 1 - lengths[s] : 0, weights[s]) << s;
    HufCode codes[256];
    assign_codes(codes, lengths, static_cast<unsigned>(c.n), table.max_bits);
    std::vector<uint8_t> plane;
    test::Rng rng(c.n);
    for (int rep = 0; rep < 8; ++rep)
      for (unsigned s = 0; s <= c.n; ++s)
        if (lengths[s]) plane.push_back(static_cast<uint8_t>(s));
    for (size_t i = plane.size(); i > 1; --i) std::swap(plane[i - 1], plane[rng.next() % i]);
    std::vector<uint8_t> streams(plane.size() * 2 + 64);
    const size_t size =
        encode_huf_streams(streams.data(), streams.size(), plane.data(), plane.size(), codes);
    ASSERT_GT(size, 0u);
    payload.insert(payload.end(), streams.begin(), streams.begin() + size);
    EXPECT_EQ(zstd_decode(test::wrap_in_zstd_frame(payload, plane.size()), plane.size()), plane);
    std::vector<uint8_t> ours(plane.size());
    EXPECT_EQ(HUF_decompress(ours.data(), ours.size(), payload.data(), payload.size()),
              plane.size());
    EXPECT_EQ(ours, plane);
  }
}

// An FSE stream too short for its two initial states is invalid. The weights of a hand-made
// Huffman tree description are FSE-coded (accuracy log 5, symbols 1 and 2 of 16 cells each);
// with a stream of exactly 10 zero bits they decode to 1, 1 (symbol 2 then has the implied
// weight 2, the 1-bit code 1), for the independent decoder as for ours. With fewer bits a
// decoder that reads the missing ones as zeros gets the same weights (the independent one
// does); ours refuses the payload.
TEST(Interop, WeightsWhoseInitialStatesAreCutAreRefused) {
  const std::vector<uint8_t> description = {0x10, 0x88, 0x1F};
  FseNorm norm;
  ASSERT_EQ(read_fse_description(norm, description.data(), description.size(), 6), 3u);
  ASSERT_EQ(norm.table_log, 5u);
  ASSERT_EQ(norm.norm[1], 16);
  ASSERT_EQ(norm.norm[2], 16);
  constexpr size_t n = 1024;  // symbol 2 (code 1) throughout: 256 one bits a stream
  const std::vector<uint8_t> stream = test::backward_stream(std::vector<bool>(n / 4, true));
  const auto payload_with = [&](const std::vector<uint8_t>& weights) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(description.size() + weights.size())};
    p.insert(p.end(), description.begin(), description.end());
    p.insert(p.end(), weights.begin(), weights.end());
    for (int k = 0; k < 3; ++k) {
      const size_t at = p.size();
      p.resize(at + 2);
      store_le16(p.data() + at, static_cast<uint16_t>(stream.size()));
    }
    for (int k = 0; k < 4; ++k) p.insert(p.end(), stream.begin(), stream.end());
    return p;
  };
  const std::vector<uint8_t> plane(n, 2);
  const std::vector<uint8_t> whole = payload_with(test::backward_stream(std::vector<bool>(10)));
  EXPECT_EQ(zstd_decode(test::wrap_in_zstd_frame(whole, n), n), plane);
  std::vector<uint8_t> ours(n);
  EXPECT_EQ(HUF_decompress(ours.data(), n, whole.data(), whole.size()), n);
  EXPECT_EQ(ours, plane);

  for (const size_t bits : {0, 1, 5, 9}) {
    SCOPED_TRACE(std::to_string(bits) + " bits of weights stream");
    const std::vector<uint8_t> cut = payload_with(test::backward_stream(std::vector<bool>(bits)));
    EXPECT_TRUE(HUF_isError(HUF_decompress(ours.data(), n, cut.data(), cut.size())));
  }
}

// Payloads whose longest code has each length the decoder accepts from our encoder
// (1 to 11 bits), at every plane length from the smallest four-stream plane up to
// where each stream spends several rounds in the fast loops, and at a few nominal
// plane lengths. A stream reaches the tail with any number of its container's bits
// consumed, so a tail round that assumes more bits than a reload guarantees shows up
// at some of these lengths. Both table paths and the independent decoder must give
// back the symbols that were coded.
TEST(HufDecompress, EveryLongestCodeLengthAtEveryStreamLength) {
  std::vector<size_t> lengths;
  for (size_t n = kHufMinFourStreamInput; n <= 1300; ++n) lengths.push_back(n);
  for (const size_t n : {4095, 4096, 4097, 6144, 24575, 24576, 65536, 131072}) lengths.push_back(n);
  for (unsigned max_bits = 1; max_bits <= kHufMaxBitsWrite; ++max_bits) {
    // Symbols 0..max_bits - 1 get 1..max_bits bits, symbol max_bits max_bits bits.
    uint8_t code_lengths[kHufMaxBitsWrite + 1];
    for (unsigned s = 0; s <= max_bits; ++s)
      code_lengths[s] = static_cast<uint8_t>(std::min(s + 1, max_bits));
    std::vector<uint8_t> desc(64);
    const size_t desc_size =
        write_tree_description(desc.data(), desc.size(), code_lengths, max_bits, max_bits);
    ASSERT_FALSE(HUF_isError(desc_size));
    desc.resize(desc_size);
    HufCode codes[256];
    assign_codes(codes, code_lengths, max_bits, max_bits);
    test::Rng rng(max_bits);
    // Planes of the two longest codes only (the most bits per symbol), and of every code.
    for (const bool longest_only : {true, false}) {
      for (const size_t n : lengths) {
        SCOPED_TRACE(testing::Message()
                     << "longest code " << max_bits << " bits, n " << n
                     << (longest_only ? ", longest codes only" : ", every code"));
        std::vector<uint8_t> plane(n);
        for (auto& b : plane)
          b = static_cast<uint8_t>(longest_only ? max_bits - rng.next() % 2
                                                : rng.next() % (max_bits + 1));
        std::vector<uint8_t> payload = desc;
        payload.resize(desc_size + 2 * n + 64);
        const size_t streams = encode_huf_streams(
            payload.data() + desc_size, payload.size() - desc_size, plane.data(), n, codes);
        ASSERT_GT(streams, 0u);
        payload.resize(desc_size + streams);
        if (payload.size() >= n - 1) continue;  // read as raw bytes or a run, never coded so
        // The independent decoder takes four-stream literals of a few hundred bytes up.
        if (n >= 256) {
          ASSERT_EQ(zstd_decode(test::wrap_in_zstd_frame(payload, n), n), plane);
        }
        for (const HufTablePath path :
             {HufTablePath::automatic, HufTablePath::single_symbol, HufTablePath::double_symbol}) {
          std::vector<uint8_t> back(n + 1, 0xEE);
          ASSERT_EQ(decompress_huf_payload(back.data(), n, payload.data(), payload.size(), path), n)
              << "path " << static_cast<int>(path);
          ASSERT_TRUE(std::equal(plane.begin(), plane.end(), back.begin()))
              << "path " << static_cast<int>(path);
          ASSERT_EQ(back[n], 0xEE);
        }
      }
    }
  }
}

}  // namespace
}  // namespace orlex
