// Frame decoder: parses a frame's two channel streams, undoes the LPC stage and rebuilds the PCM.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/format/format.h"

namespace orlex {

// Every working array of one frame, sized for the largest fast-mode frame (24576 pairs).
// One per worker slot, allocated once per file; frames take nothing else from the heap.
struct FrameDecoderScratch {
  int32_t side[kMaxFramePairs];  // residuals, then fixed-predictor output, then samples
  int32_t mid[kMaxFramePairs];
  int32_t next_side[kMaxFramePairs];  // the same for the second frame of decode_frame_pair
  int32_t next_mid[kMaxFramePairs];
  // The third and fourth frames' side and mid of decode_four_frames (normal mode only).
  int32_t later[4][max_frame_pairs(Mode::normal)];
  uint32_t escapes[kMaxFramePairs];
  uint8_t high[kMaxFramePairs];
  uint8_t low[kMaxFramePairs];
};

// Decodes the frame at `cursor` inside block data data[0 .. size) (the block record after
// its length field; the pipeline starts cursor at 4), writes exactly 4n PCM bytes to
// pcm[0 .. 4n) and advances cursor past the frame (n <= max_frame_pairs(mode)).
// Returns false when the frame is damaged: a section or field running past `size`, an
// escape count above n, more escape marks than escape values, a class byte above 64, a
// section reader reporting damage. It never reads outside data[0 .. size) and never
// writes outside pcm[0 .. 4n). On false, pcm and cursor are unspecified.
bool decode_frame(const uint8_t* data, uint32_t size, uint32_t n, Mode mode, uint32_t& cursor,
                  uint8_t* pcm, FrameDecoderScratch& scratch);

// Advances cursor past the frame of n pairs at `cursor` without decoding it, by the lengths
// its channel streams carry (fixed fields, escape list, section lengths). False when a field
// or section runs past `size`, or a count is out of range; nothing is checked further.
bool skip_frame(const uint8_t* data, uint32_t size, uint32_t n, Mode mode, uint32_t& cursor);

// Two frames of n pairs each back to back, as decode_frame on each in turn (the two
// syntheses run together). Sets `decoded` to the frames whose 4n PCM bytes are written:
// 2 on success (true); on false, 1 when the second frame is damaged (the first one's
// PCM is whole) or 0 when the first one is.
bool decode_frame_pair(const uint8_t* data, uint32_t size, uint32_t n, Mode mode, uint32_t& cursor,
                       uint8_t* pcm, FrameDecoderScratch& scratch, uint32_t& decoded);

// Four frames of n pairs each back to back, as decode_frame on each in turn (the four
// syntheses run together), normal mode only (n <= max_frame_pairs(Mode::normal)). Sets
// `decoded` to the frames whose 4n PCM bytes are written: 4 on success (true); on false,
// the frames before the first damaged one, whose PCM is whole.
bool decode_four_frames(const uint8_t* data, uint32_t size, uint32_t n, uint32_t& cursor,
                        uint8_t* pcm, FrameDecoderScratch& scratch, uint32_t& decoded);

}  // namespace orlex
