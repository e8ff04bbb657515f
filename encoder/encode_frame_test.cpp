// Tests of the frame encoder: predictor choice, stream layout of edge frames, the output bound.
// SPDX-License-Identifier: MIT
#include "encoder/encode_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/codec/cpu_paths.h"
#include "common/codec/frame_math.h"
#include "common/codec/sections.h"
#include "common/format/bytes.h"

namespace orlex {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes one channel; returns the stream and leaves the fixed-predictor output in scratch.e.
Bytes encode_one(const std::vector<int32_t>& x, Mode mode, FrameEncoderScratch& scratch) {
  const uint32_t n = static_cast<uint32_t>(x.size());
  Bytes buffer(channel_stream_bound(mode, n) + section_write_room(n));
  OutputCursor out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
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
  OutputCursor out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
  const auto scratch = std::make_unique<FrameEncoderScratch>();
  encode_frame(pcm.data(), n, mode, out, *scratch);
  buffer.resize(out.cursor);
  return buffer;
}

// The AVX2 choice takes the portable choice on every length modulo its rounds of four
// blocks of eight, on sums that differ by one (a tie goes to second order), and on
// the extremes, whose differences need more than 32 bits.
TEST(EncodeChannel, TheAvx2ChoiceIsThePortableChoice) {
  if (!cpu_has_avx2_bmi2_fma()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(23);
  for (uint32_t n = 0; n <= 200; ++n) {
    SCOPED_TRACE(n);
    std::vector<int32_t> x(n);
    for (const int kind : {0, 1, 2, 3}) {
      for (uint32_t i = 0; i < n; ++i) {
        const int32_t noise = static_cast<int32_t>(rng() % 7) - 3;
        switch (kind) {
          case 0:
            x[i] = static_cast<int32_t>(rng() % 200) - 100;
            break;  // noise
          case 1:
            x[i] = static_cast<int32_t>(i * i % 97) + noise;
            break;  // curve
          case 2:
            x[i] = (i & 1) ? INT32_MAX : INT32_MIN;
            break;  // extremes
          default:
            x[i] = static_cast<int32_t>(3 * i) + (i % 8 == 2 ? 1 : 0);  // near tie
        }
      }
      const std::vector<int32_t> copy = x;
      EXPECT_EQ(choose_fixed_predictor_avx2(x.data(), n),
                choose_fixed_predictor_portable(copy.data(), n))
          << "kind " << kind;
    }
  }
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

// The encoder's choices (predictor bytes, coefficient fields, class bytes, escape lists)
// are part of every file; only the entropy payloads may change with the coders. This
// hashes everything but the sections over frames of integer-generated audio, so that
// a change to the analysis (an operation reordered, a sum regrouped) shows up here.
uint64_t hash_choices(const Bytes& coded, uint32_t n, Mode mode) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&](const uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  size_t at = 0;
  for (int stream = 0; stream < 2; ++stream) {
    const size_t head = 2 + 2 * lpc_order(mode);
    const uint8_t class_byte = coded[at + head - 1];
    mix(&coded[at], head);
    at += head;
    const ClassLayout layout = class_layout(class_byte, mode);
    if (layout.escapes) {
      const size_t list = 2 + 4 * size_t{load_le16(&coded[at])};
      mix(&coded[at], list);
      at += list;
    }
    const auto skip = [&](SectionKind kind) {
      const uint32_t length = load_le32(&coded[at]);
      at += 4 + (length == 0 ? n : kind == SectionKind::fse && length == 1 ? 1 : length);
    };
    if (layout.two_planes) skip(layout.high);
    skip(layout.low);
  }
  EXPECT_EQ(at, coded.size());
  return h;
}

TEST(EncodeFrame, ChoicesArePinned) {
  struct Case {
    Mode mode;
    uint64_t hash;
  };
  const Case cases[] = {{Mode::normal, 14669091099287539886ull},
                        {Mode::fast, 1881497060999116890ull}};
  for (const Case& c : cases) {
    uint64_t h = 0;
    uint32_t seed = 12345;
    for (const uint32_t n : {4096u, 6144u, 100u, 9u, 3u, 16384u, 24576u}) {
      if (n > max_frame_pairs(c.mode)) continue;
      for (const int32_t loudness : {3, 200, 9000, 32767}) {
        std::vector<int16_t> l(n), r(n);
        for (uint32_t i = 0; i < n; ++i) {
          seed = seed * 1664525u + 1013904223u;
          const int32_t noise = static_cast<int32_t>(seed >> 16) % (1 + loudness / 16);
          const int32_t tri = static_cast<int32_t>((i * 37) % 400) - 200;  // triangle-ish
          l[i] = static_cast<int16_t>(std::clamp(tri * loudness / 200 + noise, -32768, 32767));
          r[i] = static_cast<int16_t>(std::clamp(tri * loudness / 300 - noise, -32768, 32767));
        }
        h = h * 31 + hash_choices(encode(pcm_of(l, r), c.mode), n, c.mode);
      }
    }
    EXPECT_EQ(h, c.hash) << std::hex << h;
  }
}

}  // namespace
}  // namespace orlex
