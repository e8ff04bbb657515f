// Round trips of encode_frame into decode_frame over signals that reach every class and predictor.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/codec/cpu_paths.h"
#include "common/codec/sections.h"
#include "common/format/bytes.h"
#include "common/format/format.h"
#include "decoder/decode_frame.h"
#include "encoder/encode_frame.h"

namespace orlex {
namespace {

using Bytes = std::vector<uint8_t>;

// Holds the scratch memory for both directions on the heap. Each test makes one Codec and reuses
// it for every frame, so state left over from an earlier, larger frame would show up as a mismatch
// in a later one.
struct Codec {
  std::unique_ptr<FrameEncoderScratch> enc = std::make_unique<FrameEncoderScratch>();
  std::unique_ptr<FrameDecoderScratch> dec = std::make_unique<FrameDecoderScratch>();
  std::unique_ptr<SearchScratch> search = std::make_unique<SearchScratch>();

  // The encoder scratch only borrows the search scratch; the Codec owns both, so the pointer holds
  // as long as the Codec lives.
  Codec() { enc->search = search.get(); }

  // Appends the coded frame of pcm (whole pairs) to `coded`.
  void encode(const Bytes& pcm, Mode mode, Bytes& coded, int level = kLevelFixed) {
    // One pair is four bytes, a 16-bit left and a 16-bit right sample. A trailing partial pair
    // would be dropped by the division, hence the demand for whole pairs.
    const uint32_t n = static_cast<uint32_t>(pcm.size() / 4);
    const size_t start = coded.size();
    // Grows for the worst case of both channel streams plus the spare room the section writer
    // needs. The cursor must be built after this resize, since growing the vector can move its
    // storage.
    coded.resize(start + 2 * channel_stream_bound(mode, n) + section_write_room(n));
    OutputCursor out{coded.data(), static_cast<uint32_t>(coded.size()),
                     static_cast<uint32_t>(start)};
    encode_frame(pcm.data(), n, mode, out, *enc, level);
    // The spare room is for writing only: the finished frame must fit the two stream bounds
    // without it. The resize below then drops what was not used, so the next frame appends
    // directly behind this one.
    EXPECT_LE(out.cursor - start, 2 * channel_stream_bound(mode, n));
    coded.resize(out.cursor);
  }
};

// A signal: left and right sample of pair i of a frame of n pairs.
using Signal = std::function<void(uint32_t n, std::mt19937& rng, std::vector<int16_t>& l,
                                  std::vector<int16_t>& r)>;

// Limits before rounding, so the cast sees only values from -32768 to 32767: 40000.0 becomes
// 32767. Halves round away from zero.
int16_t clamp16(double v) {
  return static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, v))));
}

// The list is built once, on the first call. Its order matters: tests pick signals by index (0 is
// silence, 5 sines, 7 white noise), so a new entry belongs at the end. Generators that write by
// index rely on l and r already holding n samples.
const std::vector<std::pair<std::string, Signal>>& signals() {
  static const std::vector<std::pair<std::string, Signal>> list = {
      {"silence",
       [](uint32_t n, std::mt19937&, auto& l, auto& r) { l.assign(n, 0), r.assign(n, 0); }},
      {"identical channels",
       [](uint32_t n, std::mt19937& rng, auto& l, auto& r) {
         // Both channels get the same value, noise included, so their difference is zero
         // throughout.
         for (uint32_t i = 0; i < n; ++i)
           l[i] = r[i] = clamp16(9000 * std::sin(i * 0.05) + rng() % 64);
       }},
      {"full-scale extremes",
       [](uint32_t n, std::mt19937& rng, auto& l, auto& r) {
         for (uint32_t i = 0; i < n; ++i) {
           // One random bit sets both channels to opposite limits, so left minus right is 65535 or
           // -65535, more than 16 bits can hold.
           const bool flip = rng() & 1;
           l[i] = flip ? 32767 : -32768;
           r[i] = flip ? -32768 : 32767;
         }
       }},
      {"alternating signs",
       [](uint32_t n, std::mt19937&, auto& l, auto& r) {
         for (uint32_t i = 0; i < n; ++i) {
           // The left channel jumps by 24000 at each pair while the right one only moves between
           // -3 and 3.
           l[i] = i % 2 ? -12000 : 12000;
           r[i] = i % 2 ? 3 : -3;
         }
       }},
      {"ramps",
       [](uint32_t n, std::mt19937&, auto& l, auto& r) {
         for (uint32_t i = 0; i < n; ++i) {
           // Climbs by 7 per pair and wraps at the top: pair 9362 gives 32766 and pair 9363 gives
           // -32763.
           l[i] = static_cast<int16_t>(static_cast<int32_t>(i * 7) % 65536 - 32768);
           // The minus applies before the remainder, which keeps the sign of its left operand: the
           // values fall from 0 to -29999 and jump back to 0 at pair 30000.
           r[i] = static_cast<int16_t>(-static_cast<int32_t>(i) % 30000);
         }
       }},
      {"sines",
       [](uint32_t n, std::mt19937&, auto& l, auto& r) {
         for (uint32_t i = 0; i < n; ++i) {
           l[i] = clamp16(20000 * std::sin(i * 0.031) + 5000 * std::sin(i * 0.77));
           r[i] = clamp16(18000 * std::sin(i * 0.029 + 1));
         }
       }},
      {"quiet tone",  // two-plane side of width 9 .. 16 with little in the low plane
       [](uint32_t n, std::mt19937& rng, auto& l, auto& r) {
         for (uint32_t i = 0; i < n; ++i) {
           // Adds 0, 256 or 512 to the louder tone, steps that lie above the low byte.
           l[i] = clamp16(3000 * std::sin(i * 0.2) + (rng() % 3) * 256);
           r[i] = clamp16(1000 * std::sin(i * 0.2));
         }
       }},
      {"white noise",
       [](uint32_t n, std::mt19937& rng, auto& l, auto& r) {
         // The comma operator draws the left sample before the right one, so a seed gives the same
         // pairs on each run.
         for (uint32_t i = 0; i < n; ++i)
           l[i] = static_cast<int16_t>(rng()), r[i] = static_cast<int16_t>(rng());
       }},
      {"soft noise",
       [](uint32_t n, std::mt19937& rng, auto& l, auto& r) {
         // Mean 0 and standard deviation 300. The distribution is made anew in each call, so no
         // value it may have kept back carries over into the next signal.
         std::normal_distribution<double> d(0, 300);
         for (uint32_t i = 0; i < n; ++i) l[i] = clamp16(d(rng)), r[i] = clamp16(d(rng));
       }},
      {"tone with clicks",
       [](uint32_t n, std::mt19937& rng, auto& l, auto& r) {
         for (uint32_t i = 0; i < n; ++i) {
           l[i] = clamp16(8000 * std::sin(i * 0.01));
           // About one pair in 97 has a click in the right channel, with a second draw for its
           // sign; elsewhere both channels are equal and their difference is zero.
           r[i] = rng() % 97 == 0 ? static_cast<int16_t>(rng() & 1 ? 32767 : -32768) : l[i];
         }
       }},
  };
  return list;
}

// Seeds its own generator, so the same signal, n and seed give the same bytes. The samples are
// interleaved little-endian, left first; n = 0 gives an empty buffer.
Bytes make_pcm(const Signal& signal, uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> l(n), r(n);
  signal(n, rng, l, r);
  Bytes pcm(4 * n);
  for (uint32_t i = 0; i < n; ++i) {
    store_le16(&pcm[4 * i], static_cast<uint16_t>(l[i]));
    store_le16(&pcm[4 * i + 2], static_cast<uint16_t>(r[i]));
  }
  return pcm;
}

TEST(FrameRoundTrip, EverySignalSizeAndMode) {
  Codec codec;
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const uint32_t order = lpc_order(mode);
    // The sizes go from an empty frame through a few pairs and just over the predictor order up to
    // the largest frame allowed.
    const uint32_t sizes[] = {
        0, 1, 2, 3, 8, 9, order + 1, 100, frame_size(mode) / 4, max_frame_pairs(mode)};
    std::set<uint8_t> side_classes, predictors;
    for (const auto& [name, signal] : signals()) {
      for (const uint32_t n : sizes) {
        const Bytes pcm = make_pcm(signal, n, n + 17);
        Bytes coded;
        codec.encode(pcm, mode, coded);
        // Byte 0 names the predictor, 2 * order bytes follow, and then comes the class byte of the
        // side stream. This is read for n = 0 as well, so even an empty frame must have these
        // bytes.
        side_classes.insert(coded[1 + 2 * order]);
        predictors.insert(coded[0]);
        // Decode from a heap block of exactly the coded frame behind a 4-byte checksum.
        const uint32_t size = static_cast<uint32_t>(4 + coded.size());
        // A block of the exact size lets AddressSanitizer catch a read just past the frame.
        const std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
        std::copy(coded.begin(), coded.end(), data.get() + 4);
        const std::unique_ptr<uint8_t[]> out(new uint8_t[4 * n + 1]);
        uint32_t cursor = 4;
        ASSERT_TRUE(decode_frame(data.get(), size, n, mode, cursor, out.get(), *codec.dec))
            << name << " n " << n;
        // The decoder must use up exactly what the encoder wrote; a frame that decodes correctly
        // but leaves bytes over would misplace the next one.
        EXPECT_EQ(cursor, size) << name << " n " << n;
        ASSERT_EQ(Bytes(out.get(), out.get() + 4 * n), pcm) << name << " n " << n;
      }
    }
    // The signals reach one plane, both parities of two planes, escapes, both predictors.
    const auto reached = [&](auto test) {
      // True if at least one class collected in this mode passes the test. The sets start afresh
      // for each mode, so one mode cannot cover for the other.
      for (const uint8_t c : side_classes)
        if (test(c)) return true;
      return false;
    };
    EXPECT_TRUE(reached([](uint8_t c) { return c <= 16; }));
    // Class 17 counts toward none of these four checks; 18 would satisfy this one and 33 the next.
    EXPECT_TRUE(reached([](uint8_t c) { return c >= 18 && c <= 33 && c % 2 == 0; }));
    EXPECT_TRUE(reached([](uint8_t c) { return c >= 18 && c <= 33 && c % 2 == 1; }));
    EXPECT_TRUE(reached([](uint8_t c) { return c >= 34; }));
    // Equality also fails if a predictor byte other than 0 or 1 turns up.
    EXPECT_EQ(predictors, (std::set<uint8_t>{0, 1}));
  }
}

// The searching levels write the same format: the unchanged decoder reads every stream.
TEST(FrameRoundTrip, EveryLevelSignalSizeAndMode) {
  Codec codec;
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const uint32_t order = lpc_order(mode);
    const uint32_t sizes[] = {
        0, 1, 2, 3, 8, 9, order + 1, order + 3, 100, frame_size(mode) / 4, max_frame_pairs(mode)};
    // Starts above kLevelFixed, which the test before this one covers as the default level of
    // encode.
    for (int level = kLevelFixed + 1; level <= kMaxLevel; ++level) {
      std::set<uint8_t> side_classes, predictors;
      for (const auto& [name, signal] : signals()) {
        for (const uint32_t n : sizes) {
          SCOPED_TRACE(testing::Message()
                       << name << " n " << n << " mode " << int(mode) << " level " << level);
          const Bytes pcm = make_pcm(signal, n, n + 17);
          Bytes coded;
          codec.encode(pcm, mode, coded, level);
          side_classes.insert(coded[1 + 2 * order]);
          predictors.insert(coded[0]);
          const uint32_t size = static_cast<uint32_t>(4 + coded.size());
          const std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
          std::copy(coded.begin(), coded.end(), data.get() + 4);
          const std::unique_ptr<uint8_t[]> out(new uint8_t[4 * n + 1]);
          uint32_t cursor = 4;
          ASSERT_TRUE(decode_frame(data.get(), size, n, mode, cursor, out.get(), *codec.dec));
          EXPECT_EQ(cursor, size);
          ASSERT_EQ(Bytes(out.get(), out.get() + 4 * n), pcm);
        }
      }
      // The set is sorted, so its first and last elements show that both the low classes and the
      // escapes occur. The two-plane classes between them are not demanded at these levels.
      EXPECT_TRUE(*side_classes.begin() <= 16);
      EXPECT_TRUE(*side_classes.rbegin() >= 34);
      EXPECT_EQ(predictors, (std::set<uint8_t>{0, 1}));
    }
  }
}

// Encodes three frames of different lengths into one block and decodes them in the same order. The
// caller supplies each pair count, and the cursor left by one decode is the start of the next.
TEST(FrameRoundTrip, FramesBackToBackShareOneCursor) {
  Codec codec;
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const std::vector<Bytes> frames = {make_pcm(signals()[5].second, 4096, 1),
                                       make_pcm(signals()[7].second, 3000, 2),
                                       make_pcm(signals()[0].second, 5, 3)};
    Bytes block = {0, 0, 0, 0};  // the checksum's place
    for (const Bytes& pcm : frames) codec.encode(pcm, mode, block);
    uint32_t cursor = 4;
    for (const Bytes& pcm : frames) {
      const uint32_t n = static_cast<uint32_t>(pcm.size() / 4);
      Bytes out(4 * n);
      ASSERT_TRUE(decode_frame(block.data(), static_cast<uint32_t>(block.size()), n, mode, cursor,
                               out.data(), *codec.dec));
      EXPECT_EQ(out, pcm);
    }
    EXPECT_EQ(cursor, block.size());
  }
}

// Two frames decoded as a pair give each frame's PCM, for every pairing of signals
// (their syntheses share the vector lanes); with the second frame cut short or damaged,
// the first one's PCM is still whole and reported as decoded, and with the first one
// damaged nothing is.
TEST(FrameRoundTrip, FramePairsDecodeAsTheirFrames) {
  Codec codec;
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    for (const uint32_t n : {3u, 9u, 13u, 1000u, max_frame_pairs(mode)}) {
      SCOPED_TRACE(n);
      for (size_t s = 0; s < signals().size(); ++s) {
        // Gives ten pairings: signal 0 goes with 1, 1 with 4, 2 with 7. As 3 and 10 share no
        // factor, each signal is second exactly once, and none is paired with itself.
        const size_t t = (s * 3 + 1) % signals().size();
        SCOPED_TRACE(signals()[s].first + " then " + signals()[t].first);
        const Bytes first = make_pcm(signals()[s].second, n, 40 + static_cast<uint32_t>(s));
        const Bytes second = make_pcm(signals()[t].second, n, 80 + static_cast<uint32_t>(t));
        Bytes block = {0, 0, 0, 0};
        codec.encode(first, mode, block);
        const size_t second_at = block.size();
        codec.encode(second, mode, block);
        // Room for both frames' PCM, 4 * n bytes each, the first directly followed by the second.
        Bytes out(8 * n);
        uint32_t cursor = 4, decoded = 0;
        ASSERT_TRUE(decode_frame_pair(block.data(), static_cast<uint32_t>(block.size()), n, mode,
                                      cursor, out.data(), *codec.dec, decoded));
        EXPECT_EQ(decoded, 2u);
        EXPECT_EQ(cursor, block.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4 * n), first);
        EXPECT_EQ(Bytes(out.begin() + 4 * n, out.end()), second);

        // The second frame cut inside its first stream's header: the first one stands.
        Bytes cut(block.begin(), block.begin() + static_cast<ptrdiff_t>(second_at) + 3);
        // Overwrites the PCM of the successful decode above, so the first frame's bytes must
        // really be written again.
        std::fill(out.begin(), out.end(), 0xAB);
        cursor = 4;
        EXPECT_FALSE(decode_frame_pair(cut.data(), static_cast<uint32_t>(cut.size()), n, mode,
                                       cursor, out.data(), *codec.dec, decoded));
        EXPECT_EQ(decoded, 1u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4 * n), first);
        // A class byte above 64 in the first frame's side stream.
        Bytes bad = block;
        bad[4 + 1 + 2 * lpc_order(mode)] = 65;
        cursor = 4;
        EXPECT_FALSE(decode_frame_pair(bad.data(), static_cast<uint32_t>(bad.size()), n, mode,
                                       cursor, out.data(), *codec.dec, decoded));
        // The call before left 1 here, so the decoder has to set the count on failure too.
        EXPECT_EQ(decoded, 0u);
      }
    }
  }
}

// Four frames decoded together (normal mode) give each frame's PCM, under every cap of
// the vector forms (the eight lanes, or two runs of four); with the k-th frame cut short,
// the k frames before it are whole and reported as decoded.
TEST(FrameRoundTrip, FourFramesDecodeAsTheirFrames) {
  Codec codec;
  const Mode mode = Mode::normal;
  for (const uint32_t n : {3u, 9u, 13u, 1000u, max_frame_pairs(mode)}) {
    SCOPED_TRACE(n);
    for (size_t s = 0; s < signals().size(); ++s) {
      Bytes block = {0, 0, 0, 0};
      std::vector<Bytes> pcm;
      std::vector<size_t> starts;
      for (size_t k = 0; k < 4; ++k) {
        // Steps of 3 through ten signals give four different ones: s = 0 takes 0, 3, 6 and 9.
        const size_t t = (s + 3 * k) % signals().size();
        pcm.push_back(make_pcm(signals()[t].second, n, 40 + static_cast<uint32_t>(7 * s + k)));
        starts.push_back(block.size());
        codec.encode(pcm.back(), mode, block);
      }
      SCOPED_TRACE(signals()[s].first);
      for (const CpuPaths cap : {CpuPaths::portable, CpuPaths::avx2_bmi2_fma, CpuPaths::avx512}) {
        // With a zero fill, an unwritten silent frame would pass for a decoded one; 0xAB shows it.
        Bytes out(16 * n, 0xAB);
        uint32_t cursor = 4, decoded = 0;
        limit_cpu_paths(cap);
        const bool ok = decode_four_frames(block.data(), static_cast<uint32_t>(block.size()), n,
                                           cursor, out.data(), *codec.dec, decoded);
        // Lifts the cap before the assertion, because a failing ASSERT_TRUE leaves the test at
        // once and the cap would stay in force for whatever runs next.
        limit_cpu_paths(CpuPaths::avx512);
        ASSERT_TRUE(ok) << "cap " << int(cap);
        EXPECT_EQ(decoded, 4u);
        EXPECT_EQ(cursor, block.size());
        for (size_t k = 0; k < 4; ++k)
          EXPECT_EQ(Bytes(out.begin() + 4 * n * k, out.begin() + 4 * n * (k + 1)), pcm[k])
              << "frame " << k << " cap " << int(cap);
      }
      for (uint32_t k = 0; k < 4; ++k) {
        // Cut inside the k-th frame's first stream header, or (k = 0) its class byte above 64.
        Bytes cut(block.begin(), block.begin() + static_cast<ptrdiff_t>(starts[k]) + 3);
        // With k = 0 the block is kept whole and only its class byte is damaged; for the other k
        // the cut leaves three bytes of frame k.
        if (k == 0) {
          cut = block;
          cut[4 + 1 + 2 * lpc_order(mode)] = 65;
        }
        Bytes out(16 * n, 0xAB);
        // 9 can never equal k, so a count the decoder did not set fails the check below.
        uint32_t cursor = 4, decoded = 9;
        EXPECT_FALSE(decode_four_frames(cut.data(), static_cast<uint32_t>(cut.size()), n, cursor,
                                        out.data(), *codec.dec, decoded));
        EXPECT_EQ(decoded, k);
        for (size_t j = 0; j < k; ++j)
          EXPECT_EQ(Bytes(out.begin() + 4 * n * j, out.begin() + 4 * n * (j + 1)), pcm[j])
              << "frame " << j << " before the cut in " << k;
      }
    }
  }
}

// Damaged copies of real frames: whatever the verdict, nothing is read or written
// outside the buffers (run under AddressSanitizer).
TEST(FrameRoundTrip, CorruptedFramesStayInsideTheirBuffers) {
  Codec codec;
  // One generator runs through all modes, signals and rounds, so adding a case changes the damage
  // in those after it.
  std::mt19937 rng(21);
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    for (const size_t s : {2u, 4u, 5u, 7u, 9u}) {
      const uint32_t n = 700;
      Bytes coded;
      codec.encode(make_pcm(signals()[s].second, n, 5), mode, coded);
      for (int round = 0; round < 300; ++round) {
        Bytes damaged = coded;
        // One to four bit flips. The same bit can be hit twice and restored, so a damaged copy may
        // equal the original.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f)
          damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        // Every fifth round also cuts the copy to a random shorter length, possibly to nothing.
        if (round % 5 == 0) damaged.resize(rng() % damaged.size());
        const uint32_t size = static_cast<uint32_t>(damaged.size());
        const std::unique_ptr<uint8_t[]> data(new uint8_t[size ? size : 1]);
        std::copy(damaged.begin(), damaged.end(), data.get());
        const std::unique_ptr<uint8_t[]> out(new uint8_t[4 * n]);
        uint32_t cursor = 0;
        // An accepted frame may hold altered samples, so its PCM is not compared; only the cursor
        // must stay within the input.
        if (decode_frame(data.get(), size, n, mode, cursor, out.get(), *codec.dec)) {
          EXPECT_LE(cursor, size);
        }
      }
    }
  }
}

}  // namespace
}  // namespace orlex
