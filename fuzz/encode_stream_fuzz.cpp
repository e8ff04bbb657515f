// Fuzz target: the whole encoder on any WAV image, each accepted one decoded back and compared.
// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/format/format.h"
#include "common/io/status.h"
#include "decoder/decode_file.h"
#include "encoder/encode_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The mode comes from the length, so that every image can be tried in both.
  const orlex::Mode mode = size & 1 ? orlex::Mode::fast : orlex::Mode::normal;
  orlex::MemoryReader wav_in(data, size);
  orlex::MemoryWriter orlex_out;
  try {
    orlex::encode_stream(wav_in, orlex_out, mode, 1);
  } catch (const orlex::FileFailure&) {
    return 0;  // refused
  }
  if (orlex_out.bytes.size() < orlex::kContainerHeaderSize ||
      orlex_out.bytes[orlex::kContainerModeAt] != static_cast<uint8_t>(mode))
    std::abort();

  // The decoder must give back the image byte for byte, the extra chunk's tag aside.
  orlex::MemoryReader orlex_in(orlex_out.bytes.data(), orlex_out.bytes.size());
  orlex::MemoryWriter wav_out;
  bool damaged = false;
  const bool sound =
      orlex::decode_stream(orlex_in, wav_out, 1, [&](uint32_t, uint32_t) { damaged = true; });
  if (!sound || damaged) std::abort();
  std::vector<uint8_t> expected(data, data + size);
  uint8_t* const tag = &expected[orlex::kWavChunkTagAt];
  if (std::memcmp(tag, "data", 4) != 0) std::memcpy(tag, "LIST", 4);
  if (wav_out.bytes != expected) std::abort();
  return 0;
}
