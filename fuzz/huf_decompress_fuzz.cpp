// Fuzz target: HUF_decompress on untrusted payloads with an exact-size destination;
// its single-symbol and double-symbol tables must agree on every input.
// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/entropy/huf.h"
#include "common/entropy/huf_decompress.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orlex::fuzz::Input in;
  if (!orlex::fuzz::parse_input(data, size, in)) return 0;
  const std::unique_ptr<uint8_t[]> a(new uint8_t[in.n + 1]), b(new uint8_t[in.n + 1]);
  const size_t r = orlex::HUF_decompress(a.get(), in.n, in.payload.data(), in.payload.size());
  if (!orlex::HUF_isError(r) && r != in.n) std::abort();  // success regenerates exactly n
  const size_t rs = orlex::decompress_huf_payload(
      a.get(), in.n, in.payload.data(), in.payload.size(), orlex::HufTablePath::single_symbol);
  const size_t rd = orlex::decompress_huf_payload(
      b.get(), in.n, in.payload.data(), in.payload.size(), orlex::HufTablePath::double_symbol);
  if (rs != r || rd != r) std::abort();
  if (!orlex::HUF_isError(r) && in.n && std::memcmp(a.get(), b.get(), in.n) != 0) std::abort();
  return 0;
}
