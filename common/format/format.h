// Every number of the .orlex format, named once.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlex {

// Container header.
inline constexpr char kMagic[] = "ORLEX 0.2.6";  // written, 11 bytes, no terminator
inline constexpr size_t kMagicSize = 11;
inline constexpr size_t kMagicCheckedSize = 5;      // readers compare "ORLEX" only
inline constexpr size_t kFormatPreambleSize = 14;   // WAV offsets 8..21, opaque
inline constexpr size_t kRateAlignSize = 6;         // WAV offsets 28..33, opaque
inline constexpr size_t kContainerHeaderSize = 52;  // without an extra chunk
inline constexpr uint32_t kMaxExtraChunk = 65536;   // largest extra chunk carried
inline constexpr size_t kWavHeaderSize = 44;        // canonical header, no extra chunk
inline constexpr uint32_t kMinRiffSize = 1024;

// Where the container header's fields lie: the magic, the mode byte, the fields shared
// with the WAV header, the extra chunk's length and bytes, then the u32 data size.
inline constexpr size_t kContainerModeAt = 11;
inline constexpr size_t kContainerSharedAt = 12;
inline constexpr size_t kContainerExtraLengthAt = 44;
inline constexpr size_t kContainerExtraAt = 48;  // the extra chunk, then the data size
static_assert(kContainerModeAt == kMagicSize && kContainerExtraAt + 4 == kContainerHeaderSize);

// Where the WAV header's fields lie: "RIFF", the shared fields, then the tag and u32
// length of the chunk after the format chunk ("data", or the one extra chunk).
inline constexpr size_t kWavSharedAt = 4;
inline constexpr size_t kWavChunkTagAt = 36;
inline constexpr size_t kWavChunkLengthAt = 40;
static_assert(kWavChunkLengthAt + 4 == kWavHeaderSize);

enum class Mode : uint8_t { normal = 0, fast = 1 };

// Block and frame cutting.
inline constexpr uint32_t kBlockSize = 1u << 20;
inline constexpr uint32_t kFrameSizeNormal = 16384;
inline constexpr uint32_t kFrameSizeFast = 65536;
inline constexpr uint32_t kMaxBlockSize = kBlockSize + kBlockSize / 2;  // 1572864
inline constexpr uint32_t kMaxBlocks = 4096;
inline constexpr uint32_t kBytesPerPair = 4;  // 16-bit stereo

constexpr uint32_t frame_size(Mode m) {
  return m == Mode::fast ? kFrameSizeFast : kFrameSizeNormal;
}
// Largest frame: the last frame of a block can be one and a half frame sizes long.
constexpr uint32_t max_frame_pairs(Mode m) {
  return frame_size(m) * 3 / 2 / kBytesPerPair;
}
inline constexpr uint32_t kMaxFramePairs = max_frame_pairs(Mode::fast);  // 24576

// Channel stream.
constexpr uint32_t lpc_order(Mode m) {
  return m == Mode::fast ? 2 : 8;
}
inline constexpr uint32_t kMaxLpcOrder = 8;
inline constexpr uint8_t kClassTwoPlanes = 18;   // class bytes 18..33: high and low plane
inline constexpr uint8_t kClassEscapes = 34;     // class bytes 34..64: escape list and planes
inline constexpr uint8_t kMaxClass = 64;         // highest class byte a stream may carry
inline constexpr uint32_t kEscapeCode = 65535;   // codes from here on go to the escape list
inline constexpr uint32_t kEscapeCountSize = 2;  // u16 escape count
inline constexpr uint32_t kEscapeValueSize = 4;  // u32 per escape value

// Largest channel stream of n pairs: predictor byte, coefficients, class byte, escape
// count and list (4 bytes a sample at most), two sections of at most 4 + n bytes.
constexpr uint32_t channel_stream_bound(Mode m, uint32_t n) {
  return 2 * lpc_order(m) + 12 + 6 * n;
}

// Block record: length, checksum, frames.
inline constexpr uint32_t kRecordHeaderSize = 8;
inline constexpr uint32_t kMaxRecordSize =
    kRecordHeaderSize + 3 * kMaxBlockSize + 56 * (kMaxBlockSize / kFrameSizeNormal);
static_assert(kMaxRecordSize == 4723976);
// A record length any encoder can write: its own header at least, the bound at most.
constexpr bool record_length_in_range(uint32_t length) {
  return length >= kRecordHeaderSize && length <= kMaxRecordSize;
}
static_assert(kRecordHeaderSize + 3 * kMaxBlockSize + 32 * (kMaxBlockSize / kFrameSizeFast) ==
              4719368);
static_assert(2 * channel_stream_bound(Mode::normal, 4096) == 3 * 16384 + 56);
static_assert(max_frame_pairs(Mode::normal) == 6144 && kMaxFramePairs == 24576);

}  // namespace orlex
