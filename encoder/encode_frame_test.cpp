// Tests of the frame encoder: predictor choice, stream layout of edge frames, the output bound.
#include "encode_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bytes.h"
#include "sections.h"

namespace orlex {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes one channel; returns the stream and leaves the fixed-predictor output in scratch.e.
Bytes encode_one(const std::vector<int32_t>& x, Mode mode, FrameEncoderScratch& scratch) {
  const uint32_t n = static_cast<uint32_t>(x.size());
  Bytes buffer(channel_stream_bound(mode, n) + section_write_room(n));
  SlotOutput out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
  encode_channel(x.data(), n, mode, out, scratch);
  buffer.resize(out.cursor);
  return buffer;
}

std::vector<int32_t> alternating(uint32_t n, int32_t a) {
  std::vector<int32_t> x(n);
  for (uint32_t i = 0; i < n; ++i) x[i] = i % 2 ? -a : a;
  return x;
}

TEST(EncodeChannel, ChoosesTheFixedPredictor) {
  struct Case {
    const char* name;
    std::vector<int32_t> x;
    uint8_t predictor;
    std::vector<int32_t> e;  // checked when not empty
  };
  std::vector<int32_t> ramp(100);
  for (int i = 0; i < 100; ++i) ramp[i] = 7 - 3 * i;
  const Case cases[] = {
      {"worked side", {2, 3, 4, 5}, 1, {2, 3, 0, 0}},
      {"worked mid, a tie", {999, 1000, 1002, 1003}, 1, {999, 1000, 1, -1}},
      {"silence", std::vector<int32_t>(50, 0), 1, {}},
      {"n 1", {-40}, 1, {-40}},
      {"n 2", {5, -9}, 1, {5, -9}},
      {"ramp", ramp, 1, {}},
      {"alternating, long", alternating(1000, 300), 0, {}},
      {"alternating, n 10", alternating(10, 300), 1, {}},
      {"first differences win",
       {0, 0, 100, 100, 100, 100, 100, 100, 100, 100},
       0,
       {0, 0, 100, 0, 0, 0, 0, 0, 0, 0}},
  };
  const auto scratch = std::make_unique<FrameEncoderScratch>();
  for (const Case& c : cases) {
    const Bytes stream = encode_one(c.x, Mode::normal, *scratch);
    EXPECT_EQ(stream[0], c.predictor) << c.name;
    if (!c.e.empty()) {
      EXPECT_EQ(std::vector<int32_t>(scratch->e, scratch->e + c.e.size()), c.e) << c.name;
    }
  }
}

Bytes pcm_of(const std::vector<int16_t>& l, const std::vector<int16_t>& r) {
  Bytes pcm(4 * l.size());
  for (size_t i = 0; i < l.size(); ++i) {
    store_le16(&pcm[4 * i], static_cast<uint16_t>(l[i]));
    store_le16(&pcm[4 * i + 2], static_cast<uint16_t>(r[i]));
  }
  return pcm;
}

Bytes encode(const Bytes& pcm, Mode mode) {
  const uint32_t n = static_cast<uint32_t>(pcm.size() / 4);
  Bytes buffer(2 * channel_stream_bound(mode, n) + section_write_room(n));
  SlotOutput out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
  const auto scratch = std::make_unique<FrameEncoderScratch>();
  encode_frame(pcm.data(), 2 * n, mode, out, *scratch);
  buffer.resize(out.cursor);
  return buffer;
}

TEST(EncodeFrame, EmptyFrameIsTwoMinimalStreams) {
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    // Predictor byte 1, zero coefficients, class byte 2, a section of length 0.
    Bytes stream = {1};
    stream.resize(1 + 2 * lpc_order(mode), 0);
    stream.insert(stream.end(), {2, 0, 0, 0, 0});
    Bytes both = stream;
    both.insert(both.end(), stream.begin(), stream.end());
    EXPECT_EQ(encode({}, mode), both);
  }
}

TEST(EncodeFrame, IdenticalChannelsGiveARunOfZerosForTheSide) {
  std::vector<int16_t> l(64);
  for (int i = 0; i < 64; ++i) l[i] = static_cast<int16_t>(1000 * (i % 7) - 3000);
  const Bytes out = encode(pcm_of(l, l), Mode::normal);
  // Side: predictor 1, zero coefficients, class 2, FSE run section of the byte 0.
  Bytes side = {1};
  side.resize(17, 0);
  side.insert(side.end(), {2, 1, 0, 0, 0, 0});
  EXPECT_EQ(Bytes(out.begin(), out.begin() + side.size()), side);
}

TEST(EncodeFrame, WorstCaseFitsTheBound) {
  std::mt19937 rng(5);
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const uint32_t n = max_frame_pairs(mode);
    std::vector<int16_t> l(n), r(n);
    for (uint32_t i = 0; i < n; ++i) {  // full-scale noise and extremes
      l[i] = static_cast<int16_t>(i % 3 ? rng() : 32767);
      r[i] = static_cast<int16_t>(i % 5 ? rng() : -32768);
    }
    EXPECT_LE(encode(pcm_of(l, r), mode).size(), 2 * channel_stream_bound(mode, n));
  }
}

}  // namespace
}  // namespace orlex
