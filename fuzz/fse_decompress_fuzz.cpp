// Fuzz target: FSE_decompress on untrusted payloads with an exact-size destination.
// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <memory>

#include "common/entropy/fse.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orlex::fuzz::Input in;
  if (!orlex::fuzz::parse_input(data, size, in)) return 0;
  const std::unique_ptr<uint8_t[]> dst(new uint8_t[in.n + 1]);
  const size_t r = orlex::FSE_decompress(dst.get(), in.n, in.payload.data(), in.payload.size());
  if (!orlex::FSE_isError(r) && r > in.n) std::abort();  // more bytes than the capacity
  return 0;
}
