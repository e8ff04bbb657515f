// Frame encoder: splits a frame into side and mid channels and codes each as a channel stream.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/codec/output_cursor.h"
#include "common/format/format.h"
#include "encoder/residual_coding.h"

namespace orlex {

// Every working array of one frame, sized for the largest fast-mode frame (24576 pairs).
// One per worker slot, allocated once per file; frames take nothing else from the heap.
struct FrameEncoderScratch {
  int32_t side[kMaxFramePairs];
  int32_t mid[kMaxFramePairs];
  int32_t e[kMaxFramePairs];  // fixed-predictor output of the channel being coded
  int32_t r[kMaxFramePairs];  // its LPC residuals
  ResidualScratch residual;
};

// Codes one channel x[0 .. n-1] (side or mid of 16-bit stereo) as a channel stream:
// predictor byte, coefficient field, class byte, escapes, plane sections, appended at
// out.cursor. x must not be scratch.e or scratch.r.
void encode_channel(const int32_t* x, uint32_t n, Mode mode, OutputCursor& out,
                    FrameEncoderScratch& scratch);

// Codes the n sample pairs pcm[0 .. 4n) (interleaved 16-bit little-endian, left then
// right; n <= max_frame_pairs(mode)): appends the side channel stream and then the mid
// channel stream at out.cursor. out.room() must be at least
// 2 * channel_stream_bound(mode, n) + section_write_room(n).
void encode_frame(const uint8_t* pcm, uint32_t n, Mode mode, OutputCursor& out,
                  FrameEncoderScratch& scratch);

}  // namespace orlex
