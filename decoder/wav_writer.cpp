// The WAV header assembled from the header record, the extra chunk tagged "LIST".
// SPDX-License-Identifier: MIT
#include "decoder/wav_writer.h"

#include <cstring>

#include "common/format/bytes.h"

namespace orlex {

std::vector<uint8_t> build_wav_header(const HeaderRecord& header) {
  const uint32_t extra = static_cast<uint32_t>(header.extra_chunk.size());
  std::vector<uint8_t> bytes(kWavHeaderSize + (extra ? 8 + extra : 0));
  uint8_t* p = bytes.data();
  std::memcpy(p, "RIFF", 4);
  store_shared_fields(header, p + kWavSharedAt);
  p += kWavChunkTagAt;
  if (extra) {
    std::memcpy(p, "LIST", 4);  // the extra chunk's own tag is not carried
    store_le32(p + 4, extra);
    std::memcpy(p + 8, header.extra_chunk.data(), extra);
    p += 8 + extra;
  }
  std::memcpy(p, "data", 4);
  store_le32(p + 4, header.data_size);
  return bytes;
}

}  // namespace orlex
