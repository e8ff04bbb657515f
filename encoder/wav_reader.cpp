// The encoder's WAV header reader: fixed positions, and the refusals that keep the output
// restorable.
// SPDX-License-Identifier: MIT
#include "encoder/wav_reader.h"

#include <cstring>

#include "common/format/bytes.h"
#include "common/io/status.h"

namespace orlex {

namespace {

constexpr uint32_t kMaxTrailingBytes = 65536;

void read_or_refuse(Reader& in, uint8_t* dst, size_t size) {
  if (read_fully(in, dst, size) != size) throw FileFailure(ORLEX_WAV_HEADER_CUT);
}

}  // namespace

void read_wav_header(Reader& in, HeaderRecord& header) {
  uint8_t fixed[kWavHeaderSize];
  if (read_fully(in, fixed, 4) != 4 || std::memcmp(fixed, "RIFF", 4) != 0)
    throw FileFailure(ORLEX_NOT_WAV);
  read_or_refuse(in, fixed + 4, 4);
  if (load_le32(fixed + 4) < kMinRiffSize) throw FileFailure(ORLEX_WAV_TOO_SMALL);
  read_or_refuse(in, fixed + 8, kWavHeaderSize - 8);
  load_shared_fields(fixed + kWavSharedAt, header);
  header.extra_chunk.clear();

  // RIFF files of other forms (AVI, for one) are no WAV files; a chunk before the
  // format chunk (JUNK, bext) would be read as the format chunk.
  if (std::memcmp(fixed + 8, "WAVE", 4) != 0) throw FileFailure(ORLEX_NOT_WAV);
  if (std::memcmp(fixed + 12, "fmt ", 4) != 0) throw FileFailure(ORLEX_WAV_CHUNK_BEFORE_FORMAT);
  const uint32_t format_size =
      load_le32(header.format_preamble.data() + kPreambleFormatChunkSizeAt);
  const uint16_t format = load_le16(header.format_preamble.data() + kPreambleAudioFormatAt);
  // An extensible format chunk has the channels and bits where a plain one has
  // them: a 24-bit or a mono file is told so, a 16-bit stereo one that the format
  // is extensible (its longer chunk would not come back byte for byte).
  if (format == kAudioFormatExtensible && format_size >= kExtensibleFormatChunkSize) {
    if (header.channel_count != 2) throw FileFailure(ORLEX_WAV_NOT_STEREO);
    if (header.bits_per_sample != 16) throw FileFailure(ORLEX_WAV_NOT_16_BIT);
    throw FileFailure(ORLEX_WAV_EXTENSIBLE);
  }
  if (format_size != kPcmFormatChunkSize) throw FileFailure(ORLEX_WAV_FORMAT_CHUNK_SIZE);
  if (format != kAudioFormatPcm) throw FileFailure(ORLEX_WAV_NOT_PCM);
  if (header.channel_count != 2) throw FileFailure(ORLEX_WAV_NOT_STEREO);
  if (header.bits_per_sample != 16) throw FileFailure(ORLEX_WAV_NOT_16_BIT);

  uint32_t data_size = load_le32(fixed + kWavChunkLengthAt);
  if (std::memcmp(fixed + kWavChunkTagAt, "data", 4) != 0) {
    const uint32_t length = data_size;  // the extra chunk's length stands where "data" would
    if (length > kMaxExtraChunk) throw FileFailure(ORLEX_WAV_CHUNK_TOO_LONG);
    if (length == 0) throw FileFailure(ORLEX_WAV_EMPTY_CHUNK);  // would come back as no chunk
    header.extra_chunk.resize(length);
    read_or_refuse(in, header.extra_chunk.data(), length);
    uint8_t data_chunk[8];
    read_or_refuse(in, data_chunk, 8);
    if (std::memcmp(data_chunk, "data", 4) != 0) {
      const bool padded =
          (length & 1) && data_chunk[0] == 0 && std::memcmp(data_chunk + 1, "data", 3) == 0;
      throw FileFailure(padded ? ORLEX_WAV_PAD_BYTE : ORLEX_WAV_SECOND_CHUNK);
    }
    data_size = load_le32(data_chunk + 4);
  }
  header.data_size = data_size;
  // A writer that streams leaves the size unknown: 0xFFFFFFFF, or 0 with the samples
  // after it (more than the 64 KiB of trailing bytes that a file carries).
  const int64_t left = in.remaining();
  if (data_size == kStreamedDataSize && left < static_cast<int64_t>(data_size))
    throw FileFailure(ORLEX_WAV_STREAMED);
  if (data_size == 0 && left > static_cast<int64_t>(kMaxTrailingBytes))
    throw FileFailure(ORLEX_WAV_STREAMED);
  if (left >= 0 && left < static_cast<int64_t>(data_size)) throw FileFailure(ORLEX_WAV_DATA_CUT);
}

}  // namespace orlex
