// Huffman block coder: decompression.
#include <cstring>

#include "huf.h"

namespace orlex {

size_t HUF_decompress(void* dst, size_t n, const void* src, size_t size) {
  if (size == n) {
    if (n) std::memcpy(dst, src, n);
    return n;
  }
  if (size == 1) {
    std::memset(dst, static_cast<const uint8_t*>(src)[0], n);
    return n;
  }
  return kEntropyErrorCorrupt;
}

}  // namespace orlex
