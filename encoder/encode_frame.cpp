// Frame encoding: stereo split, fixed predictor choice, then the LPC stage and residuals.
// SPDX-License-Identifier: MIT
#include "encoder/encode_frame.h"

#include <cassert>
#include <cstdlib>

#include "common/codec/cpu_paths.h"
#include "common/codec/frame_math.h"
#include "common/codec/sections.h"
#include "encoder/channel_stream.h"
#include "encoder/lpc_analysis.h"

#if ORLEX_X86_64
#include <immintrin.h>
#endif

namespace orlex {

// Predictor choice: the sums of |first| and |second| differences, over every eighth
// position (i = 1, 9, 17 ... and i = 2, 10, 18 ...). Exact in 64 bits.
uint8_t choose_fixed_predictor_portable(const int32_t* x, uint32_t n) {
  int64_t d1 = 0;
  int64_t d2 = 0;
  for (uint32_t i = 1; i < n; i += 8) d1 += std::llabs(int64_t{x[i]} - x[i - 1]);
  for (uint32_t i = 2; i < n; i += 8)
    d2 += std::llabs(int64_t{x[i]} - 2 * int64_t{x[i - 1]} + x[i - 2]);
  return d1 < d2 ? kPredictorFirstOrder : kPredictorSecondOrder;  // ties: second order
}

#if ORLEX_X86_64
// Four blocks of eight a round: the first three values of each block, transposed into
// three vectors, give four differences of each kind, summed in 64-bit lanes (the sums
// are the portable ones, whatever the order of their terms). The four values a block
// loads must lie inside: the blocks whose position 3 lies past the end are left to
// the portable loops.
__attribute__((target("avx2"))) uint8_t choose_fixed_predictor_avx2(const int32_t* x, uint32_t n) {
  __m256i s1 = _mm256_setzero_si256(), s2 = _mm256_setzero_si256();
  const uint32_t full = n >= 4 ? (n - 4) / 8 + 1 : 0;  // blocks with position 3 inside
  uint32_t b = 0;
  for (; b + 4 <= full; b += 4) {
    const int32_t* p = x + 8 * b;
    const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i q2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i q3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24));
    const __m128i t0 = _mm_unpacklo_epi32(q0, q1);  // a0 a1 b0 b1
    const __m128i t1 = _mm_unpacklo_epi32(q2, q3);  // a2 a3 b2 b3
    const __m128i t2 = _mm_unpackhi_epi32(q0, q1);  // c0 c1 . .
    const __m128i t3 = _mm_unpackhi_epi32(q2, q3);  // c2 c3 . .
    const __m256i a = _mm256_cvtepi32_epi64(_mm_unpacklo_epi64(t0, t1));
    const __m256i bv = _mm256_cvtepi32_epi64(_mm_unpackhi_epi64(t0, t1));
    const __m256i c = _mm256_cvtepi32_epi64(_mm_unpacklo_epi64(t2, t3));
    const __m256i e1 = _mm256_sub_epi64(bv, a);
    const __m256i e2 = _mm256_add_epi64(_mm256_sub_epi64(c, _mm256_add_epi64(bv, bv)), a);
    const __m256i zero = _mm256_setzero_si256();
    // |v| in 64-bit lanes: (v ^ m) - m with m the sign mask.
    const __m256i m1 = _mm256_cmpgt_epi64(zero, e1), m2 = _mm256_cmpgt_epi64(zero, e2);
    s1 = _mm256_add_epi64(s1, _mm256_sub_epi64(_mm256_xor_si256(e1, m1), m1));
    s2 = _mm256_add_epi64(s2, _mm256_sub_epi64(_mm256_xor_si256(e2, m2), m2));
  }
  int64_t l1[4], l2[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(l1), s1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(l2), s2);
  int64_t d1 = (l1[0] + l1[1]) + (l1[2] + l1[3]);
  int64_t d2 = (l2[0] + l2[1]) + (l2[2] + l2[3]);
  for (uint32_t i = 8 * b + 1; i < n; i += 8) d1 += std::llabs(int64_t{x[i]} - x[i - 1]);
  for (uint32_t i = 8 * b + 2; i < n; i += 8)
    d2 += std::llabs(int64_t{x[i]} - 2 * int64_t{x[i - 1]} + x[i - 2]);
  return d1 < d2 ? kPredictorFirstOrder : kPredictorSecondOrder;  // ties: second order
}
#endif

ORLEX_DISPATCH(uint8_t, choose_fixed_predictor, choose_fixed_predictor_portable,
               (const int32_t* x, uint32_t n), (x, n))

void encode_channel(const int32_t* x, uint32_t n, Mode mode, OutputCursor& out,
                    FrameEncoderScratch& scratch) {
  assert(n <= max_frame_pairs(mode));
  ChannelHead head;
  head.predictor = choose_fixed_predictor(x, n);
  apply_fixed_predictor(x, n, head.predictor, scratch.e);
  const uint32_t zmax = apply_lpc_split(scratch.e, n, mode, head.field, scratch.r,
                                        scratch.residual.high, scratch.residual.low);
  write_split_channel_stream(head, scratch.r, zmax, n, mode, LowPlaneRule::by_estimate, out,
                             scratch.residual);
}

void encode_frame(const uint8_t* pcm, uint32_t n, Mode mode, OutputCursor& out,
                  FrameEncoderScratch& scratch, int level) {
  assert(n <= max_frame_pairs(mode));
  assert(out.room() >= 2 * channel_stream_bound(mode, n) + section_write_room(n));
  split_stereo(pcm, n, scratch.side, scratch.mid);
  if (level == kLevelFixed) {
    encode_channel(scratch.side, n, mode, out, scratch);
    encode_channel(scratch.mid, n, mode, out, scratch);
    return;
  }
  assert(scratch.search != nullptr);
  encode_channel_searched(scratch.side, n, mode, level, out, *scratch.search);
  encode_channel_searched(scratch.mid, n, mode, level, out, *scratch.search);
}

}  // namespace orlex
