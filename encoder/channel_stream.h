// The encoder's one writer of channel streams: every byte of one, in the order the decoder reads.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/codec/output_cursor.h"
#include "common/format/format.h"
#include "encoder/residual_coding.h"

namespace orlex {

// What a channel stream holds before its residuals: the predictor byte and the
// coefficient field (lpc_order(mode) binary16 values).
struct ChannelHead {
  uint8_t predictor = 0;
  uint16_t field[kMaxLpcOrder] = {};
};

// How the coder of a two-plane low plane (widths 9 .. 16) is chosen, where the class
// leaves it to the encoder:
//   by_estimate: the rule of normal and fast mode, by the entropy estimate of the plane's
//                first quarter (estimate_entropy, kEntropyThreshold);
//   by_trial:    in normal mode, both sections are written and the smaller one stays
//                (the Huffman one on a tie); in fast mode, where both flags name the
//                Huffman section, the estimate as above.
enum class LowPlaneRule : uint8_t { by_estimate, by_trial };

// Appends one channel stream at out.cursor: the predictor byte, the coefficient field,
// the class byte of the residuals r[0 .. n-1] (n <= kMaxFramePairs), the escape count
// and list when the class has them, the high plane's section when it has two planes,
// and the low plane's section. out.room() must be at least
// channel_stream_bound(mode, n) + section_write_room(n).
void write_channel_stream(const ChannelHead& head, const int32_t* r, uint32_t n, Mode mode,
                          LowPlaneRule rule, OutputCursor& out, ResidualScratch& scratch);

// The same for residuals whose codes are already in scratch.high and scratch.low, as
// split_codes(r, n, ...) leaves them, with zmax the largest code it returned.
void write_split_channel_stream(const ChannelHead& head, const int32_t* r, uint32_t zmax,
                                uint32_t n, Mode mode, LowPlaneRule rule, OutputCursor& out,
                                ResidualScratch& scratch);

}  // namespace orlex
