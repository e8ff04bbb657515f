// The LPC loops' x86-64 forms, which lpc_predict.cpp takes, and the exactness rule they share.
//
// BIT-EXACT, as lpc_predict.cpp: each form gives the values of the portable loops bit
// for bit (lpc_predict_test.cpp checks every one under each cap of cpu_paths.h).
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/codec/cpu_paths.h"
#include "common/format/format.h"

namespace orlex {

// Values for which every product and partial sum of Q is exact (with coefficients
// under the regrouping bound): |e| < 2^18.
inline bool within_exact_range(int32_t e) {
  return static_cast<uint32_t>(e) + 262143u <= 524286u;
}

#if ORLEX_X86_64

// The synthesis of two channels of normal mode from sample 8 on while every value
// stays in the exact range (the coefficients allow regrouping and the first eight values
// are in range), in the two lanes of an SSE4.1 register; returns the first sample it
// did not restore, from which the caller goes on with the double loop.
uint32_t restore_pair_sse41(int32_t* v0, const double* a0, int32_t* v1, const double* a1,
                            uint32_t n);

// The same with AVX2 and FMA for up to four channels in the four lanes of one register
// (two frames, or one frame's two channels twice: `lanes` 4 stores v[0 .. 3], 2 stores
// v[0] and v[1] and wants v[2], v[3] to repeat them), from the mode's order on.
uint32_t restore_lanes_avx2(int32_t* const* v, const double* const* a, uint32_t n, Mode mode,
                            int lanes);

// The same with AVX-512 for eight channels (four frames) in the eight lanes of one
// register, all eight stored.
uint32_t restore_lanes_avx512(int32_t* const* v, const double* const* a, uint32_t n, Mode mode);

#endif

}  // namespace orlex
