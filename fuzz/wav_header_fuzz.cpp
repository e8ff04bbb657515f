// Fuzz target: the encoder's WAV header reader on untrusted bytes, by both of its rules.
// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <cstring>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "common/io/status.h"
#include "encoder/wav_reader.h"

namespace {

// What the plain rule takes, the block pipeline and the container carry: 16-bit stereo under the
// preamble of a plain header, a LIST payload of at most 64 KiB, data the input holds.
void check_plain(const uint8_t* data, size_t size) {
  orlex::MemoryReader in(data, size);
  orlex::HeaderRecord header;
  orlex::WavIntake intake;
  try {
    intake = orlex::read_wav_input(in, header, orlex::WavHeaderRule::plain);
  } catch (const orlex::FileFailure&) {
    return;
  }
  if (header.channel_count != 2 || header.bits_per_sample != 16) std::abort();
  if (header.extra_chunk.size() > orlex::kMaxExtraChunk) std::abort();
  if (!intake.data_size_known || in.remaining() < static_cast<int64_t>(header.data_size))
    std::abort();  // an input of known size: its data is known
  if (intake.plain && (std::memcmp(header.format_preamble.data(), "WAVEfmt ", 8) != 0 ||
                       orlex::load_le32(header.format_preamble.data() + 8) != 16))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_plain(data, size);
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
