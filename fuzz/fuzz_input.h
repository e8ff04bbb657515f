// Shared layout of the entropy fuzz inputs: a 3-byte size, then the payload.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orlex::fuzz {

inline constexpr size_t kSizePrefix = 3;
inline constexpr size_t kMaxPlane = 131072;

// An input is a little-endian 3-byte plane size (taken modulo kMaxPlane + 1)
// followed by the payload bytes. The payload is copied into a buffer of exactly
// its size so that the address sanitizer sees any read past it.
struct Input {
  size_t n = 0;
  std::vector<uint8_t> payload;
};

inline bool parse_input(const uint8_t* data, size_t size, Input& in) {
  if (size < kSizePrefix) return false;
  const size_t raw = data[0] | size_t{data[1]} << 8 | size_t{data[2]} << 16;
  in.n = raw % (kMaxPlane + 1);
  in.payload.assign(data + kSizePrefix, data + size);
  return true;
}

}  // namespace orlex::fuzz
