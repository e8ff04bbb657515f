// How a payload is cut into blocks and a block into frames; both programs cut alike.
#pragma once

#include <cstdint>
#include <vector>

#include "format.h"

namespace orlex {

// Block lengths in bytes for a payload of data_size bytes: blocks of 1 MiB; a
// remainder above 512 KiB is a block of its own, a smaller one (or none) joins the
// last block. Never empty: data_size 0 gives one block of 0 bytes. At most 4096 blocks.
std::vector<uint32_t> block_lengths(uint32_t data_size);

// Frame lengths in bytes for a block of block_length bytes and frames of
// frame_size bytes, by the same rule with half a frame as the limit.
// Never empty: a block of 0 bytes is one frame of 0 bytes.
std::vector<uint32_t> frame_lengths(uint32_t block_length, uint32_t frame_size);

// The number of bytes of a block that the frames code: whole sample pairs only.
inline uint32_t coded_length(uint32_t block_length) {
  return block_length - block_length % kBytesPerPair;
}

}  // namespace orlex
