// The cutting rules of blocks and frames on the worked sizes.
// SPDX-License-Identifier: MIT
#include "common/format/block_layout.h"

#include <gtest/gtest.h>

#include <numeric>

namespace orlex {
namespace {

// A remainder must exceed 524288 to stand alone: 1572868 leaves 524292 and gets a second block,
// while 2500000 leaves 402848, which joins the last block.
TEST(BlockLengths, WorkedDataSizes) {
  const struct {
    uint32_t data_size;
    std::vector<uint32_t> blocks;
  } cases[] = {
      {0, {0}},
      {500000, {500000}},
      {1048576, {1048576}},
      {1572864, {1572864}},  // a remainder of exactly half a block is merged
      {1572868, {1048576, 524292}},
      {2500000, {1048576, 1451424}},
      {3000000, {1048576, 1048576, 902848}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_size);
    EXPECT_EQ(block_lengths(c.data_size), c.blocks);
  }
  // The largest size holds 4095 whole blocks and a rest of 1048575, which stands alone and so
  // reaches the 4096 limit exactly.
  const std::vector<uint32_t> largest = block_lengths(UINT32_MAX);
  EXPECT_EQ(largest.size(), kMaxBlocks);
  EXPECT_EQ(std::accumulate(largest.begin(), largest.end(), uint64_t{0}), uint64_t{UINT32_MAX});
}

// The frame size alone can change the outcome: 1451424 leaves 9632 in both modes, above 8192 so a
// normal frame of its own, but below 32768 so merged into a fast frame of 75168.
TEST(FrameLengths, WorkedBlocks) {
  const struct {
    uint32_t block;
    uint32_t frame_size;
    size_t count;
    uint32_t last;
  } cases[] = {
      {0, kFrameSizeNormal, 1, 0},
      {100, kFrameSizeNormal, 1, 100},
      {500000, kFrameSizeNormal, 31, 8480},  // 8480 > 8192 stands alone
      {1048576, kFrameSizeNormal, 64, 16384},
      {1048576, kFrameSizeFast, 16, 65536},
      {1572864, kFrameSizeNormal, 96, 16384},
      {1572864, kFrameSizeFast, 24, 65536},
      {524292, kFrameSizeNormal, 32, 16388},  // remainder 4 merged
      {1451424, kFrameSizeNormal, 89, 9632},
      {1451424, kFrameSizeFast, 22, 75168},
      {902848, kFrameSizeNormal, 55, 18112},
      {24576, kFrameSizeNormal, 1, 24576},
      {24580, kFrameSizeNormal, 2, 8196},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    const FrameList frames = frame_lengths(c.block, c.frame_size);
    // Fatal on mismatch, because back() indexes count - 1 and needs at least one frame.
    ASSERT_EQ(frames.size(), c.count);
    EXPECT_EQ(frames.back(), c.last);
    // Count and last length don't cover the earlier frames; the sum shows no byte is lost or coded
    // twice.
    EXPECT_EQ(std::accumulate(frames.begin(), frames.end(), 0u), c.block);
  }
}

}  // namespace
}  // namespace orlex
