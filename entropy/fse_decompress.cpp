// FSE block coder: decompression.
#include "fse.h"

namespace orlex {

size_t FSE_decompress(void*, size_t, const void*, size_t) {
  return kEntropyErrorCorrupt;
}

}  // namespace orlex
