// Reading the container header field by field, refusing at the first field that is wrong.
// SPDX-License-Identifier: MIT
#include "decoder/container_reader.h"

#include <cstring>

#include "common/format/bytes.h"
#include "common/io/status.h"

namespace orlex {

namespace {

void read_or_refuse(Reader& in, uint8_t* dst, size_t size) {
  if (read_fully(in, dst, size) != size) throw FileFailure(ORLEX_CONTAINER_HEADER_CUT);
}

}  // namespace

void read_container_header(Reader& in, HeaderRecord& header) {
  uint8_t fixed[kContainerExtraAt];  // up to and with the extra chunk length
  if (read_fully(in, fixed, kMagicCheckedSize) != kMagicCheckedSize ||
      std::memcmp(fixed, kMagic, kMagicCheckedSize) != 0)
    throw FileFailure(ORLEX_NOT_ORLEX);
  read_or_refuse(in, fixed + kMagicCheckedSize, sizeof fixed - kMagicCheckedSize);
  const uint8_t mode = fixed[kContainerModeAt];
  if (mode > static_cast<uint8_t>(Mode::fast)) throw FileFailure(ORLEX_CONTAINER_BAD_MODE);
  header.mode = static_cast<Mode>(mode);
  load_shared_fields(fixed + kContainerSharedAt, header);
  // The encoder takes only "WAVE", "fmt ", a 16-byte format chunk and PCM: any other
  // preamble is damage that the block checksums, which cover the PCM, cannot see.
  const uint8_t* preamble = header.format_preamble.data();
  if (std::memcmp(preamble, "WAVEfmt ", 8) != 0 ||
      load_le32(preamble + kPreambleFormatChunkSizeAt) != kPcmFormatChunkSize ||
      load_le16(preamble + kPreambleAudioFormatAt) != kAudioFormatPcm)
    throw FileFailure(ORLEX_CONTAINER_NOT_PCM);
  if (header.channel_count != 2) throw FileFailure(ORLEX_CONTAINER_NOT_STEREO);
  if (header.bits_per_sample != 16) throw FileFailure(ORLEX_CONTAINER_NOT_16_BIT);
  const uint32_t extra = load_le32(fixed + kContainerExtraLengthAt);
  if (extra > kMaxExtraChunk) throw FileFailure(ORLEX_CONTAINER_CHUNK_TOO_LONG);
  header.extra_chunk.resize(extra);
  read_or_refuse(in, header.extra_chunk.data(), extra);
  uint8_t data_size[4];
  read_or_refuse(in, data_size, 4);
  header.data_size = load_le32(data_size);
}

}  // namespace orlex
