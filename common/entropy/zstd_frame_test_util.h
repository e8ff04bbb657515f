// Test helper: wraps a Huffman payload in a minimal Zstandard frame for an independent decoder.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "common/format/bytes.h"

namespace orlex::test {

// One frame: magic, a header with a 4-byte content size (single segment), one last
// compressed block whose literals section is a four-stream compressed literals
// block of regenerated size n holding `payload`, and zero sequences.
inline std::vector<uint8_t> wrap_in_zstd_frame(const std::vector<uint8_t>& payload, size_t n) {
  std::vector<uint8_t> block;
  const uint64_t c = payload.size();
  // Literals section header: type 2 (compressed), size format 1..3 for 4 streams.
  if (n <= 1023 && c <= 1023) {
    const uint32_t h =
        2u | 1u << 2 | static_cast<uint32_t>(n) << 4 | static_cast<uint32_t>(c) << 14;
    for (int i = 0; i < 3; ++i) block.push_back(static_cast<uint8_t>(h >> (8 * i)));
  } else if (n <= 16383 && c <= 16383) {
    const uint32_t h =
        2u | 2u << 2 | static_cast<uint32_t>(n) << 4 | static_cast<uint32_t>(c) << 18;
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(h >> (8 * i)));
  } else {
    const uint64_t h = 2u | 3u << 2 | uint64_t{n} << 4 | c << 22;
    for (int i = 0; i < 5; ++i) block.push_back(static_cast<uint8_t>(h >> (8 * i)));
  }
  block.insert(block.end(), payload.begin(), payload.end());
  block.push_back(0);  // Number_of_Sequences = 0
  std::vector<uint8_t> frame(4);
  store_le32(frame.data(), 0xFD2FB528u);
  frame.push_back(0xA0);  // content size in 4 bytes, single segment
  uint8_t fcs[4];
  store_le32(fcs, static_cast<uint32_t>(n));
  frame.insert(frame.end(), fcs, fcs + 4);
  const uint32_t bh = 1u | 2u << 1 | static_cast<uint32_t>(block.size()) << 3;  // last, compressed
  for (int i = 0; i < 3; ++i) frame.push_back(static_cast<uint8_t>(bh >> (8 * i)));
  frame.insert(frame.end(), block.begin(), block.end());
  return frame;
}

}  // namespace orlex::test
