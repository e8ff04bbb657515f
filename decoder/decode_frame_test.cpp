// Tests of the frame decoder: worked frames, golden vectors frame by frame, and damaged frames.
// SPDX-License-Identifier: MIT
#include "decoder/decode_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/format/format.h"
#include "tests/support/orlex_records.h"
#include "tests/support/test_files.h"

namespace orlex {
namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  bool ok;
  uint32_t cursor;
  Bytes pcm;
};

// Decodes one frame from a heap copy of exactly `frame` (after a 4-byte stand-in for
// the checksum), into a heap buffer of exactly 4n bytes, so that AddressSanitizer sees
// any access outside either.
Decoded decode(const Bytes& frame, uint32_t n, Mode mode) {
  const uint32_t size = static_cast<uint32_t>(4 + frame.size());
  const std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
  std::fill(data.get(), data.get() + 4, 0xEE);
  std::copy(frame.begin(), frame.end(), data.get() + 4);
  const std::unique_ptr<uint8_t[]> pcm(new uint8_t[4 * n + 1]);  // +1: never empty
  const auto scratch = std::make_unique<FrameDecoderScratch>();
  uint32_t cursor = 4;
  const bool ok = decode_frame(data.get(), size, n, mode, cursor, pcm.get(), *scratch);
  return {ok, cursor - 4, Bytes(pcm.get(), pcm.get() + 4 * n)};
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes repeat(uint8_t v, size_t count) {
  return Bytes(count, v);
}
Bytes le16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
Bytes le32(uint32_t v) {
  return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}
// A raw section (length 0) of the given plane; the same bytes for both section kinds.
Bytes raw_section(const Bytes& plane) {
  return le32(0) + plane;
}

// Channel stream header: predictor byte, coefficient field of the mode, class byte.
Bytes stream_head(Mode mode, uint8_t predictor, uint8_t class_byte, uint8_t coefficient = 0) {
  return Bytes{predictor} + repeat(coefficient, 2 * lpc_order(mode)) + Bytes{class_byte};
}

// The worked normal-mode frame of two pairs (its coefficient bytes are not used: n < 9).
const Bytes kWorkedFrame = stream_head(Mode::normal, 1, 0x0A, 0x5A) + raw_section({0x14, 0x10}) +
                           stream_head(Mode::normal, 1, 0x10, 0xC3) + raw_section({0xBE, 0xC6});

TEST(DecodeFrame, WorkedFrames) {
  struct Case {
    const char* name;
    Mode mode;
    uint32_t n;
    Bytes frame;
    Bytes pcm;
  };
  const Case cases[] = {
      {"worked n=2",
       Mode::normal,
       2,
       kWorkedFrame,
       {0x64, 0x00, 0x5A, 0x00, 0x67, 0x00, 0x5F, 0x00}},
      // n = 0: two streams of class 2 with an empty section each.
      {"empty normal",
       Mode::normal,
       0,
       stream_head(Mode::normal, 1, 2) + raw_section({}) + stream_head(Mode::normal, 1, 2) +
           raw_section({}),
       {}},
      {"empty fast",
       Mode::fast,
       0,
       stream_head(Mode::fast, 1, 2) + raw_section({}) + stream_head(Mode::fast, 1, 2) +
           raw_section({}),
       {}},
      // n = 1: side 5 (z 10), mid -3 (z 5): R = -3 - 2 = -5, L = 0.
      {"n=1",
       Mode::normal,
       1,
       stream_head(Mode::normal, 0, 8) + raw_section({10}) + stream_head(Mode::normal, 7, 6) +
           raw_section({5}),
       {0x00, 0x00, 0xFB, 0xFF}},
      // A zero side channel gives L = R = M; mid 1, 2, 3 with first-order differences.
      {"zero side, first order",
       Mode::fast,
       3,
       stream_head(Mode::fast, 1, 2) + raw_section({0, 0, 0}) + stream_head(Mode::fast, 0, 4) +
           raw_section({2, 2, 2}),
       {1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 3, 0}},
      // Two planes of 0xFF at a position are the plain code 65535 (-32768), no escapes.
      {"plain 65535",
       Mode::normal,
       1,
       stream_head(Mode::normal, 1, 2) + raw_section({0}) + stream_head(Mode::normal, 1, 33) +
           raw_section({0xFF}) + raw_section({0xFF}),
       {0x00, 0x80, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.frame, c.n, c.mode);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.cursor, c.frame.size()) << c.name;
    EXPECT_EQ(d.pcm, c.pcm) << c.name;
  }
}

TEST(DecodeFrame, EscapeValuesAreTakenInSampleOrder) {
  // Side codes: escape(0) = 0 -> 65535 (-32768); plain 2 (1); escape(1) = 3 -> 65538 (32769).
  const Bytes frame = stream_head(Mode::fast, 0, 34) + le16(2) + le32(0) + le32(3) +
                      raw_section({0xFF, 0x00, 0xFF}) + raw_section({0xFF, 0x02, 0xFF}) +
                      stream_head(Mode::fast, 0, 2) + raw_section({0, 0, 0});
  const Decoded d = decode(frame, 3, Mode::fast);
  ASSERT_TRUE(d.ok);
  // First order: S = (-32768, -32767, 2); M = 0: R = -half(S), L = R + S.
  const int32_t side[3] = {-32768, -32767, 2};
  for (uint32_t i = 0; i < 3; ++i) {
    const int32_t r = -(side[i] / 2);
    EXPECT_EQ(static_cast<int16_t>(load_le16(&d.pcm[4 * i])), static_cast<int16_t>(r + side[i]));
    EXPECT_EQ(static_cast<int16_t>(load_le16(&d.pcm[4 * i + 2])), static_cast<int16_t>(r));
  }
}

TEST(DecodeFrame, DamagedFramesAreRefused) {
  const Bytes tail = stream_head(Mode::normal, 1, 2) + raw_section({0, 0});
  struct Case {
    const char* name;
    Bytes frame;
  };
  const Case cases[] = {
      {"class byte 65", stream_head(Mode::normal, 1, 65) + raw_section({0, 0}) + tail},
      {"class byte 255", stream_head(Mode::normal, 1, 255) + raw_section({0, 0}) + tail},
      {"escape count above n", stream_head(Mode::normal, 1, 34) + le16(3) + le32(0) + le32(0) +
                                   le32(0) + raw_section({0xFF, 0xFF}) + raw_section({0xFF, 0xFF}) +
                                   tail},
      {"more marks than values", stream_head(Mode::normal, 1, 34) + le16(1) + le32(0) +
                                     raw_section({0xFF, 0xFF}) + raw_section({0xFF, 0xFF}) + tail},
      {"escape list past the end", stream_head(Mode::normal, 1, 34) + le16(2) + le32(0)},
      {"section length past the end",
       stream_head(Mode::normal, 1, 2) + le32(0x7FFFFFF0) + Bytes{0, 0} + tail},
      {"section length near 2^32",
       stream_head(Mode::normal, 1, 2) + le32(0xFFFFFFFE) + Bytes{0, 0} + tail},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode(c.frame, 2, Mode::normal).ok) << c.name;

  // Every cut of a valid frame runs out of data somewhere: refused, never read past.
  for (size_t cut = 0; cut < kWorkedFrame.size(); ++cut) {
    const Bytes prefix(kWorkedFrame.begin(), kWorkedFrame.begin() + cut);
    EXPECT_FALSE(decode(prefix, 2, Mode::normal).ok) << "cut " << cut;
  }
}

TEST(DecodeFrame, CursorPastSizeIsRefused) {
  uint8_t data[8] = {};
  uint8_t pcm[8];
  const auto scratch = std::make_unique<FrameDecoderScratch>();
  uint32_t cursor = 9;
  EXPECT_FALSE(decode_frame(data, sizeof data, 2, Mode::normal, cursor, pcm, *scratch));
}

// PCM payload of a WAV written by the decoder: canonical, or with one extra chunk.
Bytes wav_payload(const Bytes& wav) {
  size_t at = kWavChunkTagAt;
  if (std::string(wav.begin() + at, wav.begin() + at + 4) != "data")
    at += 8 + load_le32(&wav[kWavChunkLengthAt]);
  const uint32_t size = load_le32(&wav[at + 4]);
  return Bytes(wav.begin() + at + 8, wav.begin() + at + 8 + size);
}

// Vectors made by independent encoders, decoded frame by frame (single-block files).
TEST(DecodeFrame, GoldenVectors) {
  const std::filesystem::path dir = test::test_data("vectors");
  const char* const names[] = {"worked_n2",      "n9_normal_coefs", "n3_fast_coefs",
                               "escapes_normal", "predictor_bytes", "parity_normal",
                               "fse_compressed", "huf_compressed",  "huf_copy_form"};
  const auto scratch = std::make_unique<FrameDecoderScratch>();
  for (const char* name : names) {
    const Bytes file = test::read_file(dir / (std::string(name) + ".orlex"));
    const Bytes expected = wav_payload(test::read_file(dir / (std::string(name) + ".wav")));
    ASSERT_GT(file.size(), kContainerHeaderSize) << name;
    const Mode mode = file[kContainerModeAt] == 1 ? Mode::fast : Mode::normal;
    const std::vector<test::Record> records = test::walk_records(file);
    ASSERT_EQ(records.size(), 1u) << name;
    const uint32_t data_size = records[0].block_length;
    ASSERT_EQ(data_size, expected.size()) << name;
    ASSERT_LT(data_size, kBlockSize) << name;  // one block record
    const Bytes block(file.begin() + records[0].at + 4, file.begin() + records[0].end);
    const uint32_t size = static_cast<uint32_t>(block.size());
    uint32_t cursor = 4;
    Bytes pcm;
    for (const uint32_t f : frame_lengths(data_size, frame_size(mode))) {
      const uint32_t n = f / kBytesPerPair;
      Bytes out(4 * n);
      ASSERT_TRUE(decode_frame(block.data(), size, n, mode, cursor, out.data(), *scratch)) << name;
      pcm.insert(pcm.end(), out.begin(), out.end());
    }
    EXPECT_EQ(cursor, size) << name;
    EXPECT_EQ(pcm, expected) << name;
  }
}

}  // namespace
}  // namespace orlex
