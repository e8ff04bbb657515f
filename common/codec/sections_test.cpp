// Tests of the entropy section writers and readers: forms, round trips and damaged sections.
// SPDX-License-Identifier: MIT
#include "common/codec/sections.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/entropy/test_planes.h"
#include "common/format/bytes.h"

namespace orlex {
namespace {

enum class Kind { fse, huf };

// Writes one section into a buffer of the writer's room plus a sentinel, and
// returns the section bytes.
std::vector<uint8_t> write_section(Kind kind, const std::vector<uint8_t>& plane,
                                   uint32_t room_slack = 0, bool tight = false) {
  const uint32_t n = static_cast<uint32_t>(plane.size());
  // A tight slot holds just the section (4 + n) plus 8 bytes, so the writer has to
  // take its stack scratch; otherwise it codes straight into the slot.
  const uint32_t capacity = tight ? 4 + n + 8 : section_write_room(n) + room_slack;
  std::vector<uint8_t> buf(capacity + 1, 0xA5);
  OutputCursor out{buf.data(), capacity, 0};
  if (kind == Kind::fse)
    write_fse_section(plane.data(), n, out);
  else
    write_huf_section(plane.data(), n, out);
  EXPECT_EQ(buf[capacity], 0xA5) << "wrote past the slot";
  EXPECT_LE(out.cursor, 4 + n);
  buf.resize(out.cursor);
  return buf;
}

bool read_section(Kind kind, const std::vector<uint8_t>& data, uint32_t n,
                  std::vector<uint8_t>& dst, uint32_t& cursor) {
  dst.assign(n, 0);
  return kind == Kind::fse ? read_fse_section(dst.data(), n, data.data(),
                                              static_cast<uint32_t>(data.size()), cursor)
                           : read_huf_section(dst.data(), n, data.data(),
                                              static_cast<uint32_t>(data.size()), cursor);
}

TEST(Sections, RoundTripEveryPlaneOfTheTableInBothKinds) {
  for (const Kind kind : {Kind::fse, Kind::huf}) {
    for (const auto& [name, plane] : test::plane_table()) {
      SCOPED_TRACE(testing::Message() << (kind == Kind::fse ? "fse " : "huf ") << name);
      const uint32_t n = static_cast<uint32_t>(plane.size());
      // Two sections back to back, so that the reader's cursor must land exactly.
      std::vector<uint8_t> data = write_section(kind, plane);
      const size_t first = data.size();
      const std::vector<uint8_t> tight = write_section(kind, plane, 0, true);
      EXPECT_EQ(tight, data) << "scratch path and direct path differ";
      data.insert(data.end(), tight.begin(), tight.end());
      uint32_t cursor = 0;
      std::vector<uint8_t> back;
      ASSERT_TRUE(read_section(kind, data, n, back, cursor));
      EXPECT_EQ(back, plane);
      EXPECT_EQ(cursor, first);
      ASSERT_TRUE(read_section(kind, data, n, back, cursor));
      EXPECT_EQ(back, plane);
      EXPECT_EQ(cursor, data.size());
    }
  }
}

TEST(Sections, SmallAndDegeneratePlanesTakeTheirForms) {
  struct Case {
    const char* name;
    std::vector<uint8_t> plane;
    uint32_t fse_length, fse_size;  // length field, whole section size
    uint32_t huf_length, huf_size;
  };
  constexpr uint32_t kAny = ~0u;  // the form is the coder's choice here
  const Case cases[] = {
      {"n = 0", {}, 0, 4, 0, 4},
      {"n = 1", {0x42}, 0, 5, 1, 5},
      {"all equal", std::vector<uint8_t>(300, 0x17), 1, 5, 1, 5},
      {"two distinct", {3, 4}, 0, 6, 0, 6},
      {"below 12 bytes", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, kAny, kAny, 0, 15},
      {"flat 6144", test::uniform_plane(6144, 7), 0, 6148, 0, 6148},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fse = write_section(Kind::fse, c.plane);
    ASSERT_GE(fse.size(), 4u);
    if (c.fse_length != kAny) {
      EXPECT_EQ(load_le32(fse.data()), c.fse_length);
      EXPECT_EQ(fse.size(), c.fse_size);
    }
    const auto huf = write_section(Kind::huf, c.plane);
    ASSERT_GE(huf.size(), 4u);
    EXPECT_EQ(load_le32(huf.data()), c.huf_length);
    EXPECT_EQ(huf.size(), c.huf_size);
    if (c.fse_length == 1) {
      EXPECT_EQ(fse[4], c.plane[0]);
    }
    if (c.huf_length == 1) {
      EXPECT_EQ(huf[4], c.plane[0]);
    }
  }
}

TEST(Sections, HuffmanLengthEqualToNIsAPlainCopy) {
  const std::vector<uint8_t> plane = {9, 8, 7, 6, 5};
  std::vector<uint8_t> data(4);
  store_le32(data.data(), 5);
  data.insert(data.end(), plane.begin(), plane.end());
  uint32_t cursor = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(read_section(Kind::huf, data, 5, back, cursor));
  EXPECT_EQ(back, plane);
  EXPECT_EQ(cursor, 9u);
}

TEST(Sections, ReadersReportDamageAndStayInsideTheBlock) {
  const auto plane = test::geometric_plane(6144, 3.0, 31);
  for (const Kind kind : {Kind::fse, Kind::huf}) {
    SCOPED_TRACE(kind == Kind::fse ? "fse" : "huf");
    const auto good = write_section(kind, plane);
    ASSERT_GT(load_le32(good.data()), 1u);  // compressed form
    auto with_length = [&](uint32_t l) {
      auto d = good;
      store_le32(d.data(), l);
      return d;
    };
    auto garbled = good;
    for (size_t i = 4; i < 40; ++i) garbled[i] ^= 0x5A;
    struct Case {
      const char* name;
      std::vector<uint8_t> data;
      uint32_t cursor;
    };
    const Case cases[] = {
        {"no room for the length", {1, 0, 0}, 0},
        {"cursor past the block", good, static_cast<uint32_t>(good.size()) + 1},
        {"length one past the block", with_length(static_cast<uint32_t>(good.size()) - 3), 0},
        {"huge length", with_length(0xFFFFFFF0u), 0},
        {"raw form longer than the block", with_length(0), 0},
        {"payload garbled", garbled, 0},
        {"payload one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      uint32_t cursor = c.cursor;
      std::vector<uint8_t> back;
      // Exact-size buffers: a read past the block shows under the address sanitizer.
      EXPECT_FALSE(read_section(kind, c.data, 6144, back, cursor));
    }
    // A run section whose fill byte is missing.
    std::vector<uint8_t> run = {1, 0, 0, 0};
    uint32_t cursor = 0;
    std::vector<uint8_t> back;
    EXPECT_FALSE(read_section(kind, run, 10, back, cursor));
  }
}

}  // namespace
}  // namespace orlex
