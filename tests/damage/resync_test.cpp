// One flipped bit in a record length loses at most its block and the next: the decoder finds the
// records after it.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sstream>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "encoder/encode_file.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kDecoder = ORLEX_DECODER;

// The block indices of the corruption lines of a run.
std::vector<uint32_t> damaged_blocks(const std::string& output) {
  std::vector<uint32_t> blocks;
  std::istringstream lines(output);
  const std::string lead = "The decoded file has a corruption in the frame ";
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(lead, 0) == 0) blocks.push_back(std::stoul(line.substr(lead.size())));
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

TEST(Resync, AFlippedBitInARecordLengthLosesAtMostTwoBlocks) {
  constexpr uint32_t kBlocks = 8;
  test::WavSpec spec;
  spec.data_size = kBlocks * kBlockSize + 3000;  // a longer last block
  spec.trailing = 700;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  MemoryReader in(wav.data(), wav.size());
  MemoryWriter out;
  encode_stream(in, out, Mode::normal, 4);
  const std::vector<uint8_t> orlex = out.bytes;
  std::vector<size_t> records;
  for (size_t at = kContainerHeaderSize; records.size() < kBlocks; at += load_le32(&orlex[at]))
    records.push_back(at);

  TempDir dir;
  int runs = 0;
  for (const uint32_t k : {0u, 3u, kBlocks - 2, kBlocks - 1}) {
    for (uint32_t bit = 0; bit < 32; ++bit) {
      // Every bit of a record in the middle; a spread of bits for the others.
      if (k != 3 && bit % 5 != 0 && bit != 31) continue;
      SCOPED_TRACE(testing::Message() << "record " << k << ", bit " << bit);
      std::vector<uint8_t> bad = orlex;
      bad[records[k] + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      write_file(dir / "bad.orlex", bad);
      const char* threads = ++runs % 2 ? "-mt=1" : "-mt=3";
      const test::RunResult r =
          test::run_program(kDecoder, {"bad.orlex", "out.wav", "-y", threads}, dir.path());
      const std::vector<uint32_t> damaged = damaged_blocks(r.output);
      EXPECT_EQ(r.status, damaged.empty() ? 0 : 1);
      for (const uint32_t b : damaged) EXPECT_TRUE(b == k || b == k + 1) << "block " << b;
      const std::vector<uint8_t> back = read_file(dir / "out.wav");
      ASSERT_EQ(back.size(), wav.size());
      // Every block not reported, and the trailing bytes, come back exactly.
      for (uint32_t b = 0; b < kBlocks; ++b) {
        if (std::count(damaged.begin(), damaged.end(), b)) continue;
        const size_t from = kWavHeaderSize + size_t{b} * kBlockSize;
        const size_t to = b + 1 == kBlocks ? wav.size() - spec.trailing : from + kBlockSize;
        EXPECT_TRUE(std::equal(back.begin() + from, back.begin() + to, wav.begin() + from))
            << "block " << b << " differs";
      }
      if (std::count(damaged.begin(), damaged.end(), kBlocks - 1) == 0) {
        EXPECT_TRUE(std::equal(back.end() - spec.trailing, back.end(), wav.end() - spec.trailing));
      }
    }
  }
}

}  // namespace
}  // namespace orlex
