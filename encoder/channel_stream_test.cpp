// Tests of the channel stream writer: head, classes, escapes, planes and the low plane's coder.
// SPDX-License-Identifier: MIT
#include "encoder/channel_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/codec/frame_math.h"
#include "common/codec/sections.h"
#include "common/format/bytes.h"

namespace orlex {
namespace {

using Bytes = std::vector<uint8_t>;

struct Parsed {
  ChannelHead head;
  uint8_t class_byte = 0;
  std::vector<uint32_t> escapes;
  Bytes high, low;
  uint32_t size = 0;
};

// Reads a channel stream, with the section kinds the class table names.
Parsed parse(const Bytes& out, uint32_t n, Mode mode) {
  Parsed p;
  uint32_t cursor = 0;
  p.head.predictor = out[cursor++];
  for (uint32_t m = 0; m < lpc_order(mode); ++m, cursor += 2)
    p.head.field[m] = load_le16(&out[cursor]);
  p.class_byte = out[cursor++];
  const ClassLayout layout = class_layout(p.class_byte, mode);
  if (layout.escapes) {
    const uint32_t count = load_le16(&out[cursor]);
    cursor += 2;
    for (uint32_t j = 0; j < count; ++j, cursor += 4) p.escapes.push_back(load_le32(&out[cursor]));
  }
  const auto read = [&](SectionKind kind, Bytes& plane) {
    plane.assign(n, 0);
    const uint32_t size = static_cast<uint32_t>(out.size());
    const bool ok = kind == SectionKind::fse
                        ? read_fse_section(plane.data(), n, out.data(), size, cursor)
                        : read_huf_section(plane.data(), n, out.data(), size, cursor);
    EXPECT_TRUE(ok);
  };
  if (layout.two_planes) read(layout.high, p.high);
  read(layout.low, p.low);
  p.size = cursor;
  return p;
}

// The stream of residuals r under a head of its own (every predictor byte and field
// value is stored as it is given).
Parsed encode(const std::vector<int32_t>& r, Mode mode, uint32_t* written = nullptr) {
  const uint32_t n = static_cast<uint32_t>(r.size());
  ChannelHead head;
  head.predictor = static_cast<uint8_t>(0xA0 + n % 7);
  for (uint32_t m = 0; m < lpc_order(mode); ++m)
    head.field[m] = static_cast<uint16_t>(0x3C01 * (m + 1));
  Bytes buffer(channel_stream_bound(mode, n) + section_write_room(n));
  OutputCursor out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
  const auto scratch = std::make_unique<ResidualScratch>();
  write_channel_stream(head, r.data(), n, mode, LowPlaneRule::by_estimate, out, *scratch);
  buffer.resize(out.cursor);
  if (written) *written = out.cursor;
  const Parsed p = parse(buffer, n, mode);
  EXPECT_EQ(p.size, out.cursor);  // the stream ends where the writer stopped
  EXPECT_EQ(p.head.predictor, head.predictor);
  EXPECT_TRUE(std::equal(head.field, head.field + lpc_order(mode), p.head.field));
  return p;
}

// Residuals whose codes are the given low-plane bytes plus 256 (width 9), so that the
// first quarter decides the parity.
std::vector<int32_t> two_plane_residuals(const Bytes& low) {
  std::vector<int32_t> r;
  for (const uint8_t b : low) r.push_back(unzigzag(256u + b));
  return r;
}

TEST(WriteChannelStream, ClassesPlanesAndEscapes) {
  const int32_t kMin = INT32_MIN;
  struct Case {
    const char* name;
    Mode mode;
    std::vector<int32_t> r;
    uint8_t class_byte;
    std::vector<uint32_t> escapes;
    Bytes high, low;
  };
  const Case cases[] = {
      {"worked side", Mode::normal, {2, 3, 0, 0}, 6, {}, {}, {4, 6, 0, 0}},
      {"worked mid", Mode::normal, {999, 1000, 1, -1}, 23, {}, {7, 7, 0, 0}, {0xCE, 0xD0, 2, 1}},
      {"worked mid, fast",
       Mode::fast,
       {999, 1000, 1, -1},
       23,
       {},
       {7, 7, 0, 0},
       {0xCE, 0xD0, 2, 1}},
      {"only -1 and 0", Mode::normal, {-1, 0, 0, -1}, 2, {}, {}, {1, 0, 0, 1}},
      {"empty", Mode::normal, {}, 2, {}, {}, {}},
      {"empty, fast", Mode::fast, {}, 2, {}, {}, {}},
      {"zmax 255", Mode::normal, {-128, 0}, 16, {}, {}, {255, 0}},
      {"zmax 256", Mode::normal, {128, 0, 0, 0, 0}, 19, {}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"n 3, two planes", Mode::normal, {1000, 3, 4}, 23, {}, {7, 0, 0}, {0xD0, 6, 8}},
      {"zmax 65535 plain", Mode::normal, {-32768, 1}, 33, {}, {0xFF, 0}, {0xFF, 2}},
      {"zmax 65536 escapes",
       Mode::normal,
       {-32768, 32768, 5, -32768},
       34,
       {0, 1, 0},
       {0xFF, 0xFF, 0, 0xFF},
       {0xFF, 0xFF, 10, 0xFF}},
      {"code 0xFFFFFFFF", Mode::fast, {kMin, 0}, 64, {0xFFFF0000u}, {0xFF, 0}, {0xFF, 0}},
      {"largest positive", Mode::normal, {INT32_MAX}, 64, {0xFFFEFFFFu}, {0xFF}, {0xFF}},
  };
  for (const Case& c : cases) {
    const Parsed p = encode(c.r, c.mode);
    EXPECT_EQ(p.class_byte, c.class_byte) << c.name;
    EXPECT_EQ(p.escapes, c.escapes) << c.name;
    EXPECT_EQ(p.high, c.high) << c.name;
    EXPECT_EQ(p.low, c.low) << c.name;
  }
}

TEST(WriteChannelStream, ParityFollowsTheEstimateOfTheFirstQuarter) {
  struct Case {
    const char* name;
    Mode mode;
    Bytes low;
    uint8_t class_byte;
  };
  const Case cases[] = {
      // Four different bytes in the first quarter: 1.9999999999999998 < 2, odd.
      {"four distinct", Mode::normal, {1, 2, 3, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 19},
      {"five distinct",
       Mode::normal,
       {1, 2, 3, 4, 5, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
       18},
      {"eight distinct",
       Mode::fast,
       {0, 1, 2, 3, 4, 5, 6, 7, 9, 9, 9, 9, 9, 9, 9, 9,
        9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
       18},
      {"one value", Mode::normal, {5, 5, 5, 5, 1, 2, 3, 4}, 19},
      {"three values", Mode::normal, {1, 2, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0}, 19},
      // The bytes after the first quarter do not count.
      {"late variety", Mode::normal, {7, 7, 0, 1, 2, 3, 4, 5}, 19},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encode(two_plane_residuals(c.low), c.mode).class_byte, c.class_byte) << c.name;

  // Fast mode, width 12: both planes are Huffman sections, yet the parity is kept.
  Bytes varied(20, 9), flat(20, 9);
  for (uint8_t b = 0; b < 5; ++b) varied[b] = b;
  for (const auto& [low, class_byte] : {std::pair{varied, 24}, std::pair{flat, 25}}) {
    std::vector<int32_t> r = two_plane_residuals(low);
    r.back() = unzigzag(2048);
    EXPECT_EQ(encode(r, Mode::fast).class_byte, class_byte);
  }
}

TEST(WriteChannelStream, StaysWithinTheStreamBound) {
  // Every residual escaped: the largest ending a channel stream can have.
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const uint32_t n = max_frame_pairs(mode);
    std::vector<int32_t> r(n);
    for (uint32_t i = 0; i < n; ++i)
      r[i] = static_cast<int32_t>(0x9E3779B9u * (i + 1)) | 0x40000000;
    uint32_t written = 0;
    const Parsed p = encode(r, mode, &written);
    EXPECT_EQ(p.escapes.size(), n);
    EXPECT_LE(written, channel_stream_bound(mode, n));
  }
}

}  // namespace
}  // namespace orlex
