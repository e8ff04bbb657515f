// How a payload is cut into blocks and a block into frames; both programs cut alike.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/format/format.h"

namespace orlex {

// Block lengths in bytes for a payload of data_size bytes: blocks of 1 MiB; a
// remainder above 512 KiB is a block of its own, a smaller one (or none) joins the
// last block. Never empty: data_size 0 gives one block of 0 bytes. At most 4096 blocks.
std::vector<uint32_t> block_lengths(uint32_t data_size);

// The frames of one block, kept without a heap allocation: blocks are cut while they
// are coded.
inline constexpr uint32_t kMaxFramesPerBlock = kMaxBlockSize / kFrameSizeNormal;  // 96

class FrameList {
 public:
  const uint32_t* begin() const { return lengths_.data(); }
  const uint32_t* end() const { return lengths_.data() + count_; }
  uint32_t size() const { return count_; }
  uint32_t back() const { return lengths_[count_ - 1]; }
  uint32_t operator[](uint32_t i) const { return lengths_[i]; }

 private:
  friend FrameList frame_lengths(uint32_t block_length, uint32_t frame_size);
  std::array<uint32_t, kMaxFramesPerBlock> lengths_{};
  uint32_t count_ = 0;
};

// Frame lengths in bytes for a block of block_length bytes (at most 1.5 MiB) and
// frames of frame_size bytes, by the same rule with half a frame as the limit.
// Never empty: a block of 0 bytes is one frame of 0 bytes.
FrameList frame_lengths(uint32_t block_length, uint32_t frame_size);

// The number of bytes of a block that the frames code: whole sample pairs only.
inline uint32_t coded_length(uint32_t block_length) {
  return block_length - block_length % kBytesPerPair;
}

}  // namespace orlex
