// The two cutting rules of the block stream.
// SPDX-License-Identifier: MIT
#include "common/format/block_layout.h"

#include <cassert>

namespace orlex {

namespace {

// `size` cut into pieces of `piece` bytes, each passed to add(length) in order: a
// rest above half a piece stands alone, a smaller rest (or none) joins the last piece.
template <typename Add>
void cut(uint32_t size, uint32_t piece, Add add) {
  if (size < piece) return add(size);
  const uint32_t whole = size / piece;
  const uint32_t rest = size % piece;
  for (uint32_t i = 0; i + 1 < whole; ++i) add(piece);
  if (rest > piece / 2) {
    add(piece);
    add(rest);
  } else {
    add(piece + rest);
  }
}

}  // namespace

std::vector<uint32_t> block_lengths(uint32_t data_size) {
  std::vector<uint32_t> lengths;
  lengths.reserve(data_size / kBlockSize + 1);
  cut(data_size, kBlockSize, [&](uint32_t length) { lengths.push_back(length); });
  return lengths;
}

FrameList frame_lengths(uint32_t block_length, uint32_t frame_size) {
  assert(block_length <= kMaxBlockSize && frame_size >= kFrameSizeNormal);
  FrameList list;
  cut(block_length, frame_size, [&](uint32_t length) { list.lengths_[list.count_++] = length; });
  return list;
}

}  // namespace orlex
