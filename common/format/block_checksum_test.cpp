// The block checksum against xxHash's plain XXH3_64bits, at the lengths where its loops change.
// SPDX-License-Identifier: MIT
#include "common/format/block_checksum.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>
#include <vector>

namespace orlex {
namespace {

// xxHash has separate paths for up to 16, 128 and 240 bytes, then stripes of 64 bytes in
// blocks of 1024, and a last partial stripe; a vector loop that slipped at any of these
// edges would change every stored checksum.
TEST(BlockChecksum, IsTheLow32BitsOfXxh3AtEveryLoopEdge) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data(2 * 1048576 + 77);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  const size_t sizes[] = {
      0,          1,    3,    4,    16,   17,   128,   129,   240,     241,
      1023,       1024, 1025, 4096, 4100, 8191, 65536, 65539, 1048576, data.size() - 1,
      data.size()};
  for (const size_t size : sizes) {
    for (const size_t offset : {size_t{0}, size_t{1}, size_t{3}}) {  // unaligned starts too
      if (offset + size > data.size()) continue;
      const uint8_t* const p = data.data() + offset;
      EXPECT_EQ(block_checksum(p, size), static_cast<uint32_t>(XXH3_64bits(p, size)))
          << "size " << size << " offset " << offset;
    }
  }
  // A pinned value: the checksum of nothing is part of every empty block's record.
  EXPECT_EQ(block_checksum(nullptr, 0), static_cast<uint32_t>(0x2D06800538D394C2ull));
}

}  // namespace
}  // namespace orlex
