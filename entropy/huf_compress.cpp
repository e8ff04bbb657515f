// Huffman block coder: compression.
#include "huf.h"

namespace orlex {

size_t HUF_compress(void* dst, size_t capacity, const void* src, size_t n) {
  const uint8_t* const in = static_cast<const uint8_t*>(src);
  if (n == 0) return 0;
  for (size_t i = 1; i < n; ++i)
    if (in[i] != in[0]) return 0;
  if (capacity < 1) return kEntropyErrorTooSmall;
  static_cast<uint8_t*>(dst)[0] = in[0];
  return 1;
}

}  // namespace orlex
