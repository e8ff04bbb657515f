// Searching encoder levels: channel streams whose open choices are tried instead of fixed by rule.
//
// Level 0 is the fixed rule of normal and fast mode (encode_channel). Higher levels fit
// several coefficient fields for both predictor bytes, rank them by an estimate of their
// coded size (estimated_stream_bits), code the best, and at the best level try both
// low-plane coders; every decoder reads any of these choices. Every choice depends only
// on the channel's samples, through + - * / in a fixed order (no FMA, no fast-math, no
// library transcendental functions), so the bytes are the same on every build and at
// every thread count.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/codec/output_cursor.h"
#include "common/format/format.h"
#include "encoder/residual_coding.h"

namespace orlex {

// The named levels. kMaxLevel is the best one.
inline constexpr int kLevelFixed = 0;  // normal or fast mode's fixed choices
inline constexpr int kLevelCheap = 1;  // head-free fit, both predictors
inline constexpr int kLevelBest = 2;   // + tapered fits over the whole and each half, no
                                       // filter at all, and the low-plane coder by trial
inline constexpr int kMaxLevel = kLevelBest;

// The tapered windows of the fits: window w covers part `part` of `parts` equal parts of
// the stream (zero elsewhere), each end of it tapering over 1 / `taper` of that part.
struct WindowShape {
  uint32_t parts, part, taper;
};
inline constexpr uint32_t kWindows = 3;
inline constexpr WindowShape kWindowShapes[kWindows] = {{1, 0, 4}, {2, 0, 4}, {2, 1, 4}};

// Working memory of the search, for the largest frame; one per worker slot, and only
// when the level is above 0.
struct SearchScratch {
  int32_t e[2][kMaxFramePairs];             // fixed-predictor output, by predictor byte
  int32_t fit[kMaxFramePairs];              // e with its unpredicted head set to zero
  int32_t r[kMaxFramePairs];                // residuals of the candidate being tried
  double y[kMaxFramePairs];                 // the windowed fit input
  double window[kWindows][kMaxFramePairs];  // the tapered windows of window_n samples
  uint32_t window_n[kWindows] = {};         // 0: no window computed yet
  ResidualScratch residual;
};

// Codes x[0 .. n-1] (side or mid of 16-bit stereo, n <= max_frame_pairs(mode)) as one
// channel stream at `level` (1 .. kMaxLevel), appended at out.cursor. out.room() must be
// at least channel_stream_bound(mode, n) + section_write_room(n).
void encode_channel_searched(const int32_t* x, uint32_t n, Mode mode, int level, OutputCursor& out,
                             SearchScratch& scratch);

// The estimate by which candidates are ranked: the zeroth-order entropy, in bits, of the
// two byte planes of r[0 .. n-1] (split_codes; n <= kMaxFramePairs), codes above 65535
// counted as the escape mark plus 32 bits. Fixed arithmetic (a table of k log2 k from a
// series), the same value on every build. The planes are left in scratch.
double estimated_stream_bits(const int32_t* r, uint32_t n, ResidualScratch& scratch);

// A tapered window: 0 outside [begin, end), inside it 1 but for a raised-cosine taper over
// its first and last `taper` samples (taper <= (end - begin) / 2; no taper when the part
// is shorter than 8). Fixed arithmetic.
//   OUT w[0 .. n-1], 0 <= w(i) <= 1, symmetric about the middle of the part
void tapered_window(uint32_t n, uint32_t begin, uint32_t end, uint32_t taper, double* w);

}  // namespace orlex
