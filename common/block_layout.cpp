// The two cutting rules of the block stream.
#include "block_layout.h"

namespace orlex {

namespace {

// `size` cut into pieces of `piece` bytes; a rest above half a piece stands alone,
// a smaller rest joins the last piece.
std::vector<uint32_t> cut(uint32_t size, uint32_t piece) {
  if (size < piece) return {size};
  const uint32_t whole = size / piece;
  const uint32_t rest = size % piece;
  std::vector<uint32_t> lengths(whole, piece);
  if (rest > piece / 2) {
    lengths.push_back(rest);
  } else {
    lengths.back() += rest;
  }
  return lengths;
}

}  // namespace

std::vector<uint32_t> block_lengths(uint32_t data_size) {
  return cut(data_size, kBlockSize);
}

std::vector<uint32_t> frame_lengths(uint32_t block_length, uint32_t frame_size) {
  return cut(block_length, frame_size);
}

}  // namespace orlex
