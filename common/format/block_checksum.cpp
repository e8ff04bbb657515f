// The block checksum through xxHash's dispatching entry point where the library has one.
// SPDX-License-Identifier: MIT
#include "common/format/block_checksum.h"

#include <xxhash.h>
#if ORLEX_XXH3_DISPATCH
// The library's plain XXH3_64bits is its scalar loop; the dispatching one takes the
// CPU's widest vector loop, about twenty times faster on a block in cache.
#include <xxh_x86dispatch.h>
#endif

namespace orlex {

uint32_t block_checksum(const uint8_t* pcm, size_t size) {
#if ORLEX_XXH3_DISPATCH
  return static_cast<uint32_t>(XXH3_64bits_dispatch(pcm, size));
#else
  return static_cast<uint32_t>(XXH3_64bits(pcm, size));
#endif
}

}  // namespace orlex
