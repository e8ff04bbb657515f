// Little-endian loads and stores; the only place that knows the byte order of the files.
// SPDX-License-Identifier: MIT
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace orlex {

static_assert(std::endian::native == std::endian::little, "ORLEX is built for little-endian hosts");

inline uint16_t load_le16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t load_le32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t load_le64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_le16(void* p, uint16_t v) {
  std::memcpy(p, &v, sizeof v);
}
inline void store_le32(void* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}
inline void store_le64(void* p, uint64_t v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace orlex
