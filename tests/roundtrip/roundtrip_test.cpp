// Whole files through encoder and decoder in memory: byte-for-byte round trips, thread counts,
// damage.
#include <gtest/gtest.h>

#include <mutex>

#include "common/cli/console.h"
#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/io/status.h"
#include "decoder/decode_file.h"
#include "encoder/channel_search.h"
#include "encoder/encode_file.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using test::Signal;
using test::WavSpec;

std::vector<uint8_t> encode(const std::vector<uint8_t>& wav, Mode mode, uint16_t threads) {
  MemoryReader in(wav.data(), wav.size());
  MemoryWriter out;
  encode_stream(in, out, mode, threads);
  return std::move(out.bytes);
}

std::vector<uint8_t> encode_at(const std::vector<uint8_t>& wav, Mode mode, uint16_t threads,
                               int level) {
  MemoryReader in(wav.data(), wav.size());
  MemoryWriter out;
  encode_stream(in, out, mode, threads, level);
  return std::move(out.bytes);
}

struct Decoded {
  std::vector<uint8_t> wav;
  std::vector<std::pair<uint32_t, uint32_t>> damaged;  // (block, length), in block order
  bool sound = false;
};

Decoded decode(const std::vector<uint8_t>& orlex, uint16_t threads) {
  MemoryReader in(orlex.data(), orlex.size());
  MemoryWriter out;
  Decoded d;
  std::mutex m;
  d.sound = decode_stream(in, out, threads, [&](uint32_t block, uint32_t length) {
    const std::lock_guard<std::mutex> lock(m);
    d.damaged.emplace_back(block, length);
  });
  std::sort(d.damaged.begin(), d.damaged.end());
  d.wav = std::move(out.bytes);
  return d;
}

TEST(RoundTrip, EveryAcceptedLayoutComesBackByteForByte) {
  const struct {
    uint32_t data_size;
    std::string extra_tag;
    uint32_t extra_size;
    uint32_t trailing;
    Signal signal;
  } cases[] = {
      {0, "", 0, 0, Signal::music},           {4, "", 0, 0, Signal::music},
      {6, "", 0, 1000, Signal::music},  // an incomplete last pair travels before the trailing bytes
      {7, "LIST", 26, 0, Signal::noise},      {500000, "LIST", 26, 1000, Signal::music},
      {1048576, "", 0, 65536, Signal::noise}, {1572864, "JUNK", 1, 100000, Signal::music},
      {1572868, "", 0, 0, Signal::extremes},  {2500000, "LIST", 65536, 0, Signal::music},
      {3000001, "", 0, 3, Signal::identical}, {200000, "", 0, 0, Signal::silence},
  };
  for (const auto& c : cases) {
    WavSpec spec;
    spec.data_size = c.data_size;
    spec.extra_tag = c.extra_tag;
    spec.extra_size = c.extra_size;
    spec.trailing = c.trailing;
    spec.signal = c.signal;
    const std::vector<uint8_t> wav = test::make_wav(spec);
    std::vector<uint8_t> expected = wav;
    if (!c.extra_tag.empty()) std::memcpy(&expected[36], "LIST", 4);  // the one tag not carried
    for (const Mode mode : {Mode::normal, Mode::fast}) {
      SCOPED_TRACE(testing::Message() << c.data_size << " bytes, " << c.extra_tag << c.extra_size
                                      << ", trailing " << c.trailing << ", mode " << int(mode));
      const std::vector<uint8_t> orlex = encode(wav, mode, 1);
      EXPECT_EQ(orlex[11], static_cast<uint8_t>(mode));
      EXPECT_EQ(load_le32(&orlex[44]), c.extra_size);
      const Decoded d = decode(orlex, 3);
      EXPECT_TRUE(d.sound);
      EXPECT_TRUE(d.damaged.empty());
      EXPECT_TRUE(d.wav == expected);
    }
  }
}

TEST(RoundTrip, OutputDoesNotDependOnTheThreadCount) {
  WavSpec spec;
  spec.data_size = 9 * 1048576 + 12345;
  spec.trailing = 10;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const std::vector<uint8_t> one = encode(wav, mode, 1);
    for (const uint16_t threads : {2, 7, 1024}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(encode(wav, mode, threads) == one);
      const Decoded d = decode(one, threads);
      EXPECT_TRUE(d.sound);
      EXPECT_TRUE(d.wav == wav);
    }
  }
}

// Every searching level: the unchanged decoder gives every layout back, the bytes do not
// depend on the thread count, and the files are smaller than level 0's where there is
// something to search (level 0 itself is pinned by the choice hash of the frame tests).
TEST(RoundTrip, EveryLevelComesBackAndIgnoresTheThreadCount) {
  const struct {
    uint32_t data_size;
    std::string extra_tag;
    uint32_t trailing;
    Signal signal;
  } cases[] = {
      {0, "", 0, Signal::music},
      {7, "LIST", 0, Signal::noise},
      {500000, "LIST", 1000, Signal::music},
      {1572868, "", 0, Signal::extremes},
      {3000001, "", 3, Signal::identical},
      {200000, "", 0, Signal::silence},
      {2 * 1048576 + 12345, "", 10, Signal::music},
  };
  for (const auto& c : cases) {
    WavSpec spec;
    spec.data_size = c.data_size;
    spec.extra_tag = c.extra_tag;
    spec.extra_size = c.extra_tag.empty() ? 0 : 26;
    spec.trailing = c.trailing;
    spec.signal = c.signal;
    const std::vector<uint8_t> wav = test::make_wav(spec);
    std::vector<uint8_t> expected = wav;
    if (!c.extra_tag.empty()) std::memcpy(&expected[36], "LIST", 4);
    for (const Mode mode : {Mode::normal, Mode::fast}) {
      const size_t fixed = encode(wav, mode, 1).size();
      for (int level = kLevelFixed + 1; level <= kMaxLevel; ++level) {
        SCOPED_TRACE(testing::Message()
                     << c.data_size << " bytes, mode " << int(mode) << ", level " << level);
        const std::vector<uint8_t> orlex = encode_at(wav, mode, 1, level);
        EXPECT_EQ(orlex[11], static_cast<uint8_t>(mode));  // the same layout, nothing new
        const Decoded d = decode(orlex, 2);
        EXPECT_TRUE(d.sound);
        EXPECT_TRUE(d.damaged.empty());
        EXPECT_TRUE(d.wav == expected);
        if (c.data_size >= 1048576) {
          EXPECT_TRUE(encode_at(wav, mode, 3, level) == orlex);
          EXPECT_TRUE(encode_at(wav, mode, 16, level) == orlex);
        }
        if (c.signal == Signal::music && c.data_size >= 500000) {
          EXPECT_LT(orlex.size(), fixed);
        }
      }
    }
  }
}

// A stream that cannot tell its length (a pipe) and ends before the data size.
class PipeReader final : public Reader {
 public:
  PipeReader(const uint8_t* data, size_t size) : memory_(data, size) {}
  size_t read_some(uint8_t* dst, size_t size) override { return memory_.read_some(dst, size); }

 private:
  MemoryReader memory_;
};

TEST(RoundTrip, AnInputThatEndsBeforeItsDataSizeFailsTheFile) {
  WavSpec spec;
  spec.data_size = 3 * 1048576;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  for (const uint16_t threads : {1, 4}) {
    PipeReader in(wav.data(), wav.size() - 5);
    MemoryWriter out;
    try {
      encode_stream(in, out, Mode::normal, threads);
      ADD_FAILURE() << "a short input was encoded";
    } catch (const FileFailure& failure) {
      EXPECT_EQ(failure.status(), ORLEX_WAV_SHRANK);
      EXPECT_STREQ(failure.what(), "The WAV file ended before its data size!");
    }
  }
}

// Offsets of the block records of an .orlex image without an extra chunk.
std::vector<size_t> record_offsets(const std::vector<uint8_t>& orlex) {
  const uint32_t extra = load_le32(&orlex[44]);
  size_t at = kContainerHeaderSize + extra;
  std::vector<size_t> offsets;
  for (const uint32_t length : block_lengths(load_le32(&orlex[48 + extra]))) {
    (void)length;
    offsets.push_back(at);
    at += load_le32(&orlex[at]);
  }
  offsets.push_back(at);  // where the trailing bytes start
  return offsets;
}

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
  std::vector<uint8_t> orlex = encode(wav, Mode::normal, 4);
  // Walk the channel streams of block 5's first frame to the first raw section.
  const uint32_t n = kFrameSizeNormal / 4;
  size_t at = record_offsets(orlex)[5] + kRecordHeaderSize;
  size_t raw = 0;
  for (int channel = 0; channel < 2 && raw == 0; ++channel) {
    at += 1 + 16;  // predictor byte, coefficients
    const uint8_t class_byte = orlex[at++];
    if (class_byte >= kClassEscapes) at += 2 + 4 * load_le16(&orlex[at]);
    for (int section = 0; section < (class_byte < kClassTwoPlanes ? 1 : 2); ++section) {
      const uint32_t length = load_le32(&orlex[at]);
      if (length == 0 && raw == 0) raw = at + 4;
      at += 4 + (length == 0 ? n : length);
    }
  }
  ASSERT_NE(raw, 0u) << "no raw section in the frame";
  orlex[raw + n / 2] ^= 0x10;
  for (const uint16_t threads : {1, 3}) {
    const Decoded d = decode(orlex, threads);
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

TEST(Damage, BrokenRecordsFailTheirBlocksAndKeepTheFileLength) {
  WavSpec spec;
  spec.data_size = 3 * 1048576;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  const std::vector<uint8_t> orlex = encode(wav, Mode::normal, 1);
  const std::vector<size_t> records = record_offsets(orlex);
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
      {"record length 0", with_length(0), {1, 2}},
      {"record length 7", with_length(7), {1, 2}},
      {"record length 4723977", with_length(4723977), {1, 2}},
      {"record length 0xFFFFFFFF", with_length(0xFFFFFFFF), {1, 2}},
      {"record one byte short", with_length(load_le32(&orlex[records[1]]) - 1), {1, 2}},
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
    const Decoded d = decode(c.orlex, 2);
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
