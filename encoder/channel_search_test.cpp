// Tests of the searching levels: the tapered window, the low-plane coder by trial, searched
// streams.
// SPDX-License-Identifier: MIT
#include "encoder/channel_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "common/codec/frame_math.h"
#include "common/codec/lpc_predict.h"
#include "common/codec/sections.h"
#include "common/format/bytes.h"
#include "encoder/channel_stream.h"
#include "encoder/encode_frame.h"

namespace orlex {
namespace {

using Bytes = std::vector<uint8_t>;

// Residuals of a two-sided geometric-like spread of `scale`, with one code of `largest`.
std::vector<int32_t> spread(uint32_t n, double scale, int32_t largest, uint32_t seed) {
  std::mt19937 rng(seed);
  std::exponential_distribution<double> magnitude(1.0 / scale);
  std::vector<int32_t> r(n);
  for (int32_t& v : r) {
    const int32_t m = static_cast<int32_t>(std::min(magnitude(rng), 30000.0));
    v = rng() & 1 ? m : -m;
  }
  if (n) r[n / 2] = largest;
  return r;
}

TEST(TaperedWindow, RaisedCosineEndsAndFlatMiddle) {
  struct Case {
    uint32_t n, taper;
  };
  const Case cases[] = {{4096, 1024}, {4096, 512}, {4096, 2048}, {6143, 1535}, {9, 2}, {8, 4}};
  for (const Case& c : cases) {
    std::vector<double> w(c.n);
    tapered_window(c.n, 0, c.n, c.taper, w.data());
    for (uint32_t i = 0; i < c.n; ++i) {
      EXPECT_EQ(w[i], w[c.n - 1 - i]) << c.n << " " << i;  // symmetric, bit for bit
      const double expected =
          i < c.taper || c.n - 1 - i < c.taper
              ? std::pow(std::sin(M_PI / 2 * std::min(i, c.n - 1 - i) / c.taper), 2)
              : 1.0;
      EXPECT_NEAR(w[i], expected, 1e-15) << c.n << " " << c.taper << " " << i;
      EXPECT_GE(w[i], 0.0);
      EXPECT_LE(w[i], 1.0);
    }
    EXPECT_EQ(w[0], 0.0);
  }
  for (const Case& c : {Case{7, 1}, Case{100, 0}, Case{0, 0}}) {  // too short, or no taper
    std::vector<double> w(c.n, -1.0);
    tapered_window(c.n, 0, c.n, c.taper, w.data());
    for (const double v : w) EXPECT_EQ(v, 1.0);
  }
}

TEST(TaperedWindow, PartsAreZeroOutside) {
  struct Case {
    uint32_t n, begin, end, taper;
  };
  for (const Case& c : {Case{4096, 0, 2048, 512}, Case{4096, 2048, 4096, 512},
                        Case{6143, 3071, 6143, 768}, Case{20, 10, 17, 1}}) {
    std::vector<double> w(c.n, -1.0);
    tapered_window(c.n, c.begin, c.end, c.taper, w.data());
    const uint32_t length = c.end - c.begin;
    for (uint32_t i = 0; i < c.n; ++i) {
      if (i < c.begin || i >= c.end) {
        EXPECT_EQ(w[i], 0.0) << i;
        continue;
      }
      const uint32_t k = i - c.begin;
      EXPECT_EQ(w[i], w[c.end - 1 - k]) << i;
      const uint32_t edge = std::min(k, length - 1 - k);
      const double expected =
          length >= 8 && edge < c.taper ? std::pow(std::sin(M_PI / 2 * edge / c.taper), 2) : 1.0;
      EXPECT_NEAR(w[i], expected, 1e-15) << i;
    }
  }
}

TEST(EstimatedStreamBits, EntropyOfBothPlanes) {
  // Exact entropies, from a libm logarithm here; the estimate's series must agree closely.
  const auto entropy = [](const std::vector<int32_t>& r) {
    std::vector<uint32_t> high(256), low(256);
    double extra = 0;
    for (const int32_t v : r) {
      const uint32_t z = zigzag(v);
      const uint32_t p = std::min<uint32_t>(z, 65535);
      ++low[p & 255], ++high[p >> 8];
      extra += z > 65535 ? 32 : 0;
    }
    double bits = extra;
    for (const auto* plane : {&high, &low})
      for (const uint32_t c : *plane)
        if (c) bits -= c * std::log2(static_cast<double>(c) / r.size());
    return bits;
  };
  struct Case {
    const char* name;
    std::vector<int32_t> r;
    double bits;  // worked value, or -1 for the libm entropy only
  };
  const Case cases[] = {
      {"silence", std::vector<int32_t>(4096, 0), 0.0},
      {"four codes, one plane", {0, -1, 1, -2}, 8.0},
      {"two planes", {0, 128, 0, 128}, 4.0},  // high 0 1 0 1, low all 0
      {"an escape", {0, 0, 40000, 0}, -1},
      {"spread", spread(6144, 700, 30000, 7), -1},
      {"largest frame", spread(kMaxFramePairs, 40, 100, 8), -1},
      {"empty", {}, 0.0},
  };
  for (const Case& c : cases) {
    static const auto scratch = std::make_unique<ResidualScratch>();
    const double estimate =
        estimated_stream_bits(c.r.data(), static_cast<uint32_t>(c.r.size()), *scratch);
    EXPECT_NEAR(estimate, entropy(c.r), 1e-9 * (1 + estimate)) << c.name;
    if (c.bits >= 0) {
      EXPECT_NEAR(estimate, c.bits, 1e-9) << c.name;
    }
  }
}

// The stream of residuals r after its head (a zero field), by either low-plane rule.
Bytes code_residuals(const std::vector<int32_t>& r, Mode mode, LowPlaneRule rule) {
  static const auto scratch = std::make_unique<ResidualScratch>();
  const uint32_t n = static_cast<uint32_t>(r.size());
  Bytes buffer(channel_stream_bound(mode, n) + section_write_room(n));
  OutputCursor out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
  write_channel_stream(ChannelHead{}, r.data(), n, mode, rule, out, *scratch);
  buffer.resize(out.cursor);
  buffer.erase(buffer.begin(), buffer.begin() + 1 + 2 * lpc_order(mode));
  return buffer;
}

TEST(LowPlaneByTrial, SameBytesWhereTheChoiceIsNotOpen) {
  struct Case {
    const char* name;
    Mode mode;
    std::vector<int32_t> r;
  };
  const Case cases[] = {
      {"one plane", Mode::normal, spread(4096, 20, 100, 1)},
      {"escapes", Mode::normal, spread(4096, 300, 70000, 2)},
      {"fast two planes", Mode::fast, spread(16384, 300, 2000, 3)},
      {"fast one plane", Mode::fast, spread(16384, 3, 10, 4)},
      {"empty", Mode::normal, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_residuals(c.r, c.mode, LowPlaneRule::by_trial),
              code_residuals(c.r, c.mode, LowPlaneRule::by_estimate))
        << c.name;
  }
}

TEST(LowPlaneByTrial, TwoPlanesKeepTheSmallerLowPlane) {
  std::set<uint8_t> parities;
  uint32_t seed = 10;
  for (const uint32_t n : {3u, 40u, 4096u, 6144u}) {
    for (const double scale : {60.0, 200.0, 900.0, 5000.0}) {
      for (const int32_t largest : {300, 20000, -32768}) {
        std::vector<int32_t> r = spread(n, scale, largest, ++seed);
        if (scale == 900.0) {
          // Mostly whole multiples of 128: a low plane of one dominant byte, where a
          // Huffman code's bit a symbol is too much.
          for (uint32_t i = 0; i < n; ++i)
            if (i != n / 2)
              r[i] = r[i] / 128 * 128 + (i % 16 == 0 ? static_cast<int32_t>(i % 5) : 0);
        }
        const Bytes by_rule = code_residuals(r, Mode::normal, LowPlaneRule::by_estimate);
        const Bytes by_trial = code_residuals(r, Mode::normal, LowPlaneRule::by_trial);
        ASSERT_GE(by_rule[0], kClassTwoPlanes);
        ASSERT_LT(by_rule[0], kClassEscapes);
        // Same width, the high plane as it was; the low plane no larger.
        EXPECT_EQ(by_trial[0] / 2, by_rule[0] / 2);
        EXPECT_LE(by_trial.size(), by_rule.size()) << n << " " << scale;
        const uint32_t length = load_le32(&by_rule[1]);  // of the high plane's FSE section
        const uint32_t high = 4 + (length == 0 ? n : length);
        EXPECT_TRUE(
            std::equal(by_rule.begin() + 1, by_rule.begin() + 1 + high, by_trial.begin() + 1));
        // When the parity differs from the rule's, the trial's plane is strictly smaller.
        if (n == 3) {
          EXPECT_EQ(by_trial[0] & 1, 0);  // raw sections either way: a tie keeps Huffman
        }
        parities.insert(by_trial[0] & 1);
      }
    }
  }
  EXPECT_EQ(parities, (std::set<uint8_t>{0, 1}));  // both coders win somewhere
}

struct Channel {
  std::unique_ptr<FrameEncoderScratch> scratch = std::make_unique<FrameEncoderScratch>();
  std::unique_ptr<SearchScratch> search = std::make_unique<SearchScratch>();

  Bytes encode(const std::vector<int32_t>& x, Mode mode, int level) {
    const uint32_t n = static_cast<uint32_t>(x.size());
    Bytes buffer(channel_stream_bound(mode, n) + section_write_room(n));
    OutputCursor out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
    if (level == kLevelFixed) {
      encode_channel(x.data(), n, mode, out, *scratch);
    } else {
      encode_channel_searched(x.data(), n, mode, level, out, *search);
    }
    buffer.resize(out.cursor);
    return buffer;
  }
};

// A quiet resonance behind one loud first sample: the fit of the fixed rule is spoilt
// by the raw head, the searching levels leave it out.
std::vector<int32_t> loud_head(uint32_t n) {
  std::vector<int32_t> x(n);
  std::mt19937 rng(3);
  double a = 0, b = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double v = 1.8 * a - 0.9 * b + static_cast<double>(static_cast<int32_t>(rng() % 41) - 20);
    b = a;
    a = v;
    x[i] = static_cast<int32_t>(std::lround(v));
  }
  x[0] = 30000;
  return x;
}

TEST(EncodeChannelSearched, SmallerThanTheFixedRuleWhereTheRuleIsSpoilt) {
  Channel channel;
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const std::vector<int32_t> x = loud_head(frame_size(mode) / 4);
    const size_t fixed = channel.encode(x, mode, kLevelFixed).size();
    for (int level = 1; level <= kMaxLevel; ++level) {
      const Bytes searched = channel.encode(x, mode, level);
      // Much smaller where the head weighs most: short streams of the normal layout.
      EXPECT_LT(searched.size(), mode == Mode::normal ? fixed * 95 / 100 : fixed)
          << int(mode) << " level " << level;
      // The coefficient field keeps the decoder on its exact fast path.
      double a[kMaxLpcOrder];
      uint16_t field[kMaxLpcOrder];
      for (uint32_t m = 0; m < lpc_order(mode); ++m) field[m] = load_le16(&searched[1 + 2 * m]);
      load_lpc_coefficients(field, lpc_order(mode), a);
      EXPECT_TRUE(allows_regrouping(a, mode));
    }
  }
}

TEST(EncodeChannelSearched, SameBytesWhateverCameBefore) {
  // The scratch (windows of an earlier length, earlier candidates) carries nothing over.
  const std::vector<int32_t> x = loud_head(4096);
  std::vector<int32_t> other = loud_head(6000);
  for (int32_t& v : other) v = -3 * v / 2;
  for (int level = 1; level <= kMaxLevel; ++level) {
    Channel fresh, used;
    const Bytes first = fresh.encode(x, Mode::normal, level);
    used.encode(other, Mode::normal, level);
    used.encode(std::vector<int32_t>(5, 7), Mode::normal, level);
    EXPECT_EQ(used.encode(x, Mode::normal, level), first) << level;
  }
}

TEST(EncodeChannelSearched, WorstCaseFitsTheBound) {
  std::mt19937 rng(5);
  Channel channel;
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const uint32_t n = max_frame_pairs(mode);
    std::vector<int32_t> x(n);
    for (uint32_t i = 0; i < n; ++i)
      x[i] = i % 3 ? static_cast<int32_t>(rng() % 131071) - 65535 : 65535;
    for (int level = 1; level <= kMaxLevel; ++level)
      EXPECT_LE(channel.encode(x, mode, level).size(), channel_stream_bound(mode, n));
  }
}

}  // namespace
}  // namespace orlex
