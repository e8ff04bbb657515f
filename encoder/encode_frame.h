// Frame encoder: splits a frame into side and mid channels and codes each as a channel stream.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/codec/output_cursor.h"
#include "common/format/format.h"
#include "encoder/channel_search.h"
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
  SearchScratch* search = nullptr;  // the searching levels' memory; needed for level >= 1
};

// The fixed predictor a channel x[0 .. n-1] gets: first order when the sum of |first
// differences| at every eighth position (1, 9, 17 ...) is below the sum of |second
// differences| (at 2, 10, 18 ...), else second order. Takes the AVX2 loop when
// avx2_bmi2_fma_paths_on() (cpu_paths.h); the sums, and so the choice, are the portable ones.
uint8_t choose_fixed_predictor(const int32_t* x, uint32_t n);
uint8_t choose_fixed_predictor_portable(const int32_t* x, uint32_t n);
uint8_t choose_fixed_predictor_avx2(const int32_t* x, uint32_t n);

// Codes one channel x[0 .. n-1] (side or mid of 16-bit stereo) as a channel stream:
// predictor byte, coefficient field, class byte, escapes, plane sections, appended at
// out.cursor. x must not be scratch.e or scratch.r.
void encode_channel(const int32_t* x, uint32_t n, Mode mode, OutputCursor& out,
                    FrameEncoderScratch& scratch);

// Codes the n sample pairs pcm[0 .. 4n) (interleaved 16-bit little-endian, left then
// right; n <= max_frame_pairs(mode)): appends the side channel stream and then the mid
// channel stream at out.cursor. out.room() must be at least
// 2 * channel_stream_bound(mode, n) + section_write_room(n). Level 0 takes the fixed
// choices of encode_channel; levels 1 .. kMaxLevel search (encode_channel_searched) and
// need scratch.search.
void encode_frame(const uint8_t* pcm, uint32_t n, Mode mode, OutputCursor& out,
                  FrameEncoderScratch& scratch, int level = kLevelFixed);

}  // namespace orlex
