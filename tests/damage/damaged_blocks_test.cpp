// Damaged .orlex images decoded in memory: exactly the damaged blocks fail, at full length.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/cli/console.h"
#include "common/format/bytes.h"
#include "common/format/format.h"
#include "decoder/decode_frame.h"
#include "decoder/decode_payload.h"
#include "tests/support/memory_codec.h"
#include "tests/support/orlex_records.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using test::Signal;
using test::WavSpec;

// PCM of block b in a decoded canonical WAV image.
std::vector<uint8_t> block_pcm(const std::vector<uint8_t>& wav, uint32_t b) {
  return {wav.begin() + kWavHeaderSize + b * kBlockSize,
          wav.begin() + kWavHeaderSize + (b + 1) * kBlockSize};
}

TEST(Damage, AChangedByteInARawSectionFailsExactlyItsBlock) {
  WavSpec spec;
  spec.data_size = 8 * 1048576;
  spec.signal = Signal::noise;  // noise keeps the low plane raw
  const std::vector<uint8_t> wav = test::make_wav(spec);
  std::vector<uint8_t> orlex = test::encode_image(wav, Mode::normal, 4);
  // The first raw section of block 5's first frame (its side and mid streams).
  const std::vector<test::Record> records = test::walk_records(orlex);
  ASSERT_EQ(records.size(), 8u);
  const uint32_t n = records[5].streams[0].n;
  size_t raw = 0;
  for (int channel = 0; channel < 2 && raw == 0; ++channel)
    for (const test::Section& section : records[5].streams[channel].sections)
      if (section.length == 0 && raw == 0) raw = section.payload_at;
  ASSERT_NE(raw, 0u) << "no raw section in the frame";
  orlex[raw + n / 2] ^= 0x10;
  for (const uint16_t threads : {1, 3}) {
    const test::DecodedImage d = test::decode_image(orlex, threads);
    EXPECT_FALSE(d.sound);
    ASSERT_EQ(d.damaged.size(), 1u);
    EXPECT_EQ(d.damaged[0], std::make_pair(5u, 1048576u));
    EXPECT_EQ(corruption_line(5, 1048576),
              "The decoded file has a corruption in the frame 5! (around byte 5242880)");
    ASSERT_EQ(d.wav.size(), wav.size());
    for (uint32_t b = 0; b < 8; ++b)
      EXPECT_EQ(block_pcm(d.wav, b) == block_pcm(wav, b), b != 5) << b;
  }
}

// Frames are decoded two at a time where their lengths agree. Wherever the frame that
// cannot be decoded lies (first or second of a pair, the lone last one), the frames
// before it keep their PCM and the rest of the block is zeros.
TEST(Damage, AnUndecodableFrameKeepsTheFramesBeforeIt) {
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    WavSpec spec;
    spec.data_size = kBlockSize + 3 * frame_size(mode) + 1000;  // one block, a longer last frame
    const std::vector<uint8_t> wav = test::make_wav(spec);
    const std::vector<uint8_t> orlex = test::encode_image(wav, mode, 1);
    const std::vector<test::Record> records = test::walk_records(orlex);
    ASSERT_EQ(records.size(), 1u);
    const test::Record& record = records[0];
    const uint32_t frames = static_cast<uint32_t>(record.streams.size() / 2);
    const uint32_t coded = coded_length(record.block_length);
    const auto scratch = std::make_unique<FrameDecoderScratch>();
    std::vector<uint8_t> pcm(coded);
    for (const uint32_t k : {0u, 1u, 2u, 5u, frames - 2, frames - 1}) {
      SCOPED_TRACE(testing::Message()
                   << (mode == Mode::fast ? "fast" : "normal") << " frame " << k);
      std::vector<uint8_t> damaged = orlex;
      damaged[record.streams[2 * k + k % 2].class_at] = 65;  // side or mid stream
      std::fill(pcm.begin(), pcm.end(), 0xAB);
      const uint32_t size = static_cast<uint32_t>(record.end - record.at - 4);
      EXPECT_FALSE(decode_block(damaged.data() + record.at + 4, size, record.block_length, mode,
                                pcm.data(), *scratch));
      const size_t kept = size_t{k} * frame_size(mode);
      EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + kept, wav.begin() + kWavHeaderSize));
      EXPECT_TRUE(std::all_of(pcm.begin() + kept, pcm.end(), [](uint8_t b) { return b == 0; }));
    }
  }
}

TEST(Damage, BrokenRecordsFailTheirBlocksAndKeepTheFileLength) {
  WavSpec spec;
  spec.data_size = 3 * 1048576;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  const std::vector<uint8_t> orlex = test::encode_image(wav, Mode::normal, 1);
  std::vector<size_t> records;  // where each record starts
  for (const test::Record& r : test::walk_records(orlex)) records.push_back(r.at);
  ASSERT_EQ(records.size(), 3u);
  const auto with_length = [&](uint32_t length) {
    std::vector<uint8_t> o = orlex;
    store_le32(&o[records[1]], length);
    return o;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> orlex;
    std::vector<uint32_t> damaged;
  } cases[] = {
      // A broken record length loses its block only: the next record is found.
      {"record length 0", with_length(0), {1}},
      {"record length 7", with_length(7), {1}},
      {"record length 4723977", with_length(4723977), {1}},
      {"record length 0xFFFFFFFF", with_length(0xFFFFFFFF), {1}},
      {"record one byte short", with_length(load_le32(&orlex[records[1]]) - 1), {1}},
      {"cut inside block 1",
       std::vector<uint8_t>(orlex.begin(), orlex.begin() + (records[1] + records[2]) / 2),
       {1, 2}},
      {"cut at a record boundary",
       std::vector<uint8_t>(orlex.begin(), orlex.begin() + records[2]),
       {2}},
      {"cut after the header",
       std::vector<uint8_t>(orlex.begin(), orlex.begin() + records[0]),
       {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::DecodedImage d = test::decode_image(c.orlex, 2);
    EXPECT_FALSE(d.sound);
    std::vector<uint32_t> damaged;
    for (const auto& [block, length] : d.damaged) damaged.push_back(block);
    EXPECT_EQ(damaged, c.damaged);
    ASSERT_GE(d.wav.size(), wav.size());
    for (uint32_t b = 0; b < 3; ++b) {
      const bool is_damaged = std::count(damaged.begin(), damaged.end(), b) > 0;
      if (!is_damaged) {
        EXPECT_TRUE(block_pcm(d.wav, b) == block_pcm(wav, b)) << b;
      }
    }
  }
}

}  // namespace
}  // namespace orlex
