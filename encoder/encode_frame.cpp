// Frame encoding: stereo split, fixed predictor choice, then the LPC stage and residuals.
// SPDX-License-Identifier: MIT
#include "encoder/encode_frame.h"

#include <cassert>
#include <cstdlib>

#include "common/codec/frame_math.h"
#include "common/codec/sections.h"
#include "encoder/lpc_analysis.h"

namespace orlex {

namespace {

// Predictor choice: the sums of |first| and |second| differences, over every eighth
// position (i = 1, 9, 17 ... and i = 2, 10, 18 ...). Exact in 64 bits.
uint8_t choose_fixed_predictor(const int32_t* x, uint32_t n) {
  int64_t d1 = 0;
  int64_t d2 = 0;
  for (uint32_t i = 1; i < n; i += 8) d1 += std::llabs(int64_t{x[i]} - x[i - 1]);
  for (uint32_t i = 2; i < n; i += 8)
    d2 += std::llabs(int64_t{x[i]} - 2 * int64_t{x[i - 1]} + x[i - 2]);
  return d1 < d2 ? kPredictorFirstOrder : kPredictorSecondOrder;  // ties: second order
}

}  // namespace

void encode_channel(const int32_t* x, uint32_t n, Mode mode, OutputCursor& out,
                    FrameEncoderScratch& scratch) {
  assert(n <= max_frame_pairs(mode));
  const uint8_t predictor = choose_fixed_predictor(x, n);
  out.put_byte(predictor);
  apply_fixed_predictor(x, n, predictor, scratch.e);
  apply_lpc(scratch.e, n, mode, out, scratch.r);
  encode_residuals(scratch.r, n, mode, out, scratch.residual);
}

void encode_frame(const uint8_t* pcm, uint32_t n, Mode mode, OutputCursor& out,
                  FrameEncoderScratch& scratch) {
  assert(n <= max_frame_pairs(mode));
  assert(out.room() >= 2 * channel_stream_bound(mode, n) + section_write_room(n));
  split_stereo(pcm, n, scratch.side, scratch.mid);
  encode_channel(scratch.side, n, mode, out, scratch);
  encode_channel(scratch.mid, n, mode, out, scratch);
}

}  // namespace orlex
