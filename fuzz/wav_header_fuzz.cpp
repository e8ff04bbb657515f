// Fuzz target: the encoder's WAV header reader on untrusted bytes.
// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "common/format/format.h"
#include "common/io/status.h"
#include "encoder/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orlex::MemoryReader in(data, size);
  orlex::HeaderRecord header;
  try {
    orlex::read_wav_header(in, header);
  } catch (const orlex::FileFailure&) {
    return 0;
  }
  // What the reader accepts, the block pipeline and the container can carry.
  if (header.channel_count != 2 || header.bits_per_sample != 16) std::abort();
  if (header.extra_chunk.size() > orlex::kMaxExtraChunk) std::abort();
  if (in.remaining() < static_cast<int64_t>(header.data_size)) std::abort();
  const size_t header_size =
      orlex::kWavHeaderSize + (header.extra_chunk.empty() ? 0 : 8 + header.extra_chunk.size());
  if (static_cast<size_t>(in.remaining()) + header_size != size) std::abort();
  return 0;
}
