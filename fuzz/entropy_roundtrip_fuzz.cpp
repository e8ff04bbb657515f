// Fuzz target: any plane through both block coders and back; what was coded must come back.
// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/entropy/fse.h"
#include "common/entropy/huf.h"
#include "common/entropy/huf_decompress.h"

// The first byte narrows the plane's alphabet (value & mask), so that short planes of
// two or three symbols (one- and two-bit codes) are as easy to reach as wide ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mask = data[0];
  const size_t n = size - 1 > orlex::kHufMaxInput ? orlex::kHufMaxInput : size - 1;
  const std::unique_ptr<uint8_t[]> plane(new uint8_t[n + 1]);
  for (size_t i = 0; i < n; ++i) plane[i] = data[1 + i] & mask;
  const std::unique_ptr<uint8_t[]> back(new uint8_t[n + 1]);

  std::unique_ptr<uint8_t[]> huf(new uint8_t[orlex::HUF_compressBound(n)]);
  const size_t h = orlex::HUF_compress(huf.get(), orlex::HUF_compressBound(n), plane.get(), n);
  if (!orlex::HUF_isError(h) && h >= 2) {
    for (const auto path : {orlex::HufTablePath::single_symbol, orlex::HufTablePath::double_symbol,
                            orlex::HufTablePath::automatic}) {
      if (orlex::decompress_huf_payload(back.get(), n, huf.get(), h, path) != n) std::abort();
      if (std::memcmp(back.get(), plane.get(), n) != 0) std::abort();
    }
  }

  std::unique_ptr<uint8_t[]> fse(new uint8_t[orlex::FSE_compressBound(n)]);
  const size_t f = orlex::FSE_compress(fse.get(), orlex::FSE_compressBound(n), plane.get(), n);
  if (!orlex::FSE_isError(f) && f >= 2) {
    if (orlex::FSE_decompress(back.get(), n, fse.get(), f) != n) std::abort();
    if (std::memcmp(back.get(), plane.get(), n) != 0) std::abort();
  }
  return 0;
}
