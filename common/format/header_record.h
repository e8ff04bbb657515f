// The header record: the WAV header fields that the container carries byte for byte.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/format/format.h"

namespace orlex {

// Filled by the header readers for every file; the block pipelines read only
// the mode, the channel count, the bytes per sample and the data size.
struct HeaderRecord {
  uint32_t riff_size = 0;
  std::array<uint8_t, kFormatPreambleSize> format_preamble{};  // WAV offsets 8..21
  uint16_t channel_count = 0;
  uint32_t sample_rate = 0;
  std::array<uint8_t, kRateAlignSize> rate_and_alignment{};  // WAV offsets 28..33
  uint16_t bits_per_sample = 0;
  std::vector<uint8_t> extra_chunk;  // payload of the one chunk before "data"; at most 64 KiB
  uint32_t data_size = 0;            // PCM payload bytes
  Mode mode = Mode::normal;

  uint16_t bytes_per_sample() const { return bits_per_sample / 8; }
};

// Fields shared by the WAV header (from offset 4) and the container header (from offset 12),
// in the order both store them: RIFF size, format preamble, channel count, sample rate,
// rate and alignment, bits per sample.
inline constexpr size_t kSharedFieldsSize = 4 + kFormatPreambleSize + 2 + 4 + kRateAlignSize + 2;
static_assert(kSharedFieldsSize == 32);
static_assert(kContainerSharedAt + kSharedFieldsSize == kContainerExtraLengthAt);
static_assert(kWavSharedAt + kSharedFieldsSize == kWavChunkTagAt);

// The audio format code and format chunk size live inside the opaque preamble.
inline constexpr size_t kPreambleFormatChunkSizeAt = 8;  // WAV offset 16
inline constexpr size_t kPreambleAudioFormatAt = 12;     // WAV offset 20
inline constexpr uint32_t kPcmFormatChunkSize = 16;
inline constexpr uint16_t kAudioFormatPcm = 1;
// WAV files the encoder names when it refuses them: an extensible format chunk (at least
// 40 bytes), and the data size a streaming writer leaves when it cannot know it.
inline constexpr uint16_t kAudioFormatExtensible = 0xFFFE;
inline constexpr uint32_t kExtensibleFormatChunkSize = 40;
inline constexpr uint32_t kStreamedDataSize = 0xFFFFFFFF;

// Writes the shared fields to dst[0..kSharedFieldsSize).
void store_shared_fields(const HeaderRecord& h, uint8_t* dst);
// Reads the shared fields from src[0..kSharedFieldsSize).
void load_shared_fields(const uint8_t* src, HeaderRecord& h);

}  // namespace orlex
