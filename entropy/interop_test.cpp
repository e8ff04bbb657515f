// Interoperability: our Huffman payloads decoded by an independent decoder, and its payloads by
// ours.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fse.h"
#include "huf.h"
#include "huf_table.h"
#include "test_planes.h"
#include "zstd_frame_test_util.h"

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

std::vector<uint8_t> read_testdata(const std::string& name) {
  const std::string path = std::string(ORLEX_ENTROPY_TESTDATA) + "/" + name;
  std::vector<uint8_t> v;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) v.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return v;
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

}  // namespace
}  // namespace orlex
