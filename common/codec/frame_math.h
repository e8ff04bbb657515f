// Integer frame arithmetic of both programs: stereo, fixed predictors, zigzag, class table.
//
// Every routine here is part of the file format: encoder and decoder must compute
// exactly the same integers, so all channel arithmetic wraps in 32 bits (done in
// uint32_t so that no signed overflow can occur).
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/format/format.h"

namespace orlex {

// 32-bit two's-complement wrap-around arithmetic on signed channel values.
constexpr int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Half of a side value, rounded toward zero (-3 gives -1): the mid channel is R + half(S).
constexpr int32_t half_toward_zero(int32_t s) {
  const uint32_t u = static_cast<uint32_t>(s);
  return static_cast<int32_t>(u + (u >> 31)) >> 1;
}

// Zigzag code: 0, -1, 1, -2, 2 ... map to 0, 1, 2, 3, 4 ...; unzigzag(zigzag(r)) == r.
constexpr uint32_t zigzag(int32_t r) {
  return (static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31);
}
constexpr int32_t unzigzag(uint32_t z) {
  return static_cast<int32_t>((z >> 1) ^ (0u - (z & 1u)));
}

// Stereo transform of n interleaved 16-bit little-endian pairs (left, right).
//   IN  pcm[0 .. 4n-1]
//   OUT side[0 .. n-1] = L - R,  mid[0 .. n-1] = R + half(S)
// Takes the AVX2 build of the loop when avx2_bmi2_fma_paths_on() (cpu_paths.h); the portable
// build computes the same values.
void split_stereo(const uint8_t* pcm, uint32_t n, int32_t* side, int32_t* mid);
void split_stereo_portable(const uint8_t* pcm, uint32_t n, int32_t* side, int32_t* mid);
void split_stereo_avx2(const uint8_t* pcm, uint32_t n, int32_t* side, int32_t* mid);

// Inverse stereo transform and interleaving; keeps the low 16 bits of each sample.
//   IN  side[0 .. n-1], mid[0 .. n-1]
//   OUT pcm[0 .. 4n-1]: R = M - half(S), L = R + S, written left then right.
void merge_stereo(const int32_t* side, const int32_t* mid, uint32_t n, uint8_t* pcm);

// A channel's residuals from its byte planes: r(i) = unzigzag(high(i) << 8 | low(i)), or
// unzigzag(low(i)) when there is no high plane (high is null). Escape marks are left as
// they are, unzigzagged like any code. Takes the AVX-512 loop (sixteen codes at a time)
// when avx512_paths_on(), else the AVX2 build of the loop when avx2_bmi2_fma_paths_on(),
// as split_stereo does.
//   IN  high[0 .. n-1] (or null), low[0 .. n-1]   OUT r[0 .. n-1]
void unzigzag_planes(const uint8_t* high, const uint8_t* low, uint32_t n, int32_t* r);
void unzigzag_planes_portable(const uint8_t* high, const uint8_t* low, uint32_t n, int32_t* r);
void unzigzag_planes_avx2(const uint8_t* high, const uint8_t* low, uint32_t n, int32_t* r);
void unzigzag_planes_avx512(const uint8_t* high, const uint8_t* low, uint32_t n, int32_t* r);

// Fixed predictors, chosen by the predictor byte.
inline constexpr uint8_t kPredictorFirstOrder = 0;
inline constexpr uint8_t kPredictorSecondOrder = 1;  // readers take any value but 0 as this

// Forward fixed predictor.
//   IN  x[0 .. n-1], predictor byte (0 first order, anything else second order)
//   OUT e[0 .. n-1]: first order e(i) = x(i) - x(i-1); second order
//       e(i) = x(i) - 2x(i-1) + x(i-2); the first one (or two) values pass unchanged.
// Takes the AVX2 build of the loop when avx2_bmi2_fma_paths_on(), as split_stereo does.
void apply_fixed_predictor(const int32_t* x, uint32_t n, uint8_t predictor, int32_t* e);
void apply_fixed_predictor_portable(const int32_t* x, uint32_t n, uint8_t predictor, int32_t* e);
void apply_fixed_predictor_avx2(const int32_t* x, uint32_t n, uint8_t predictor, int32_t* e);

// Inverse fixed predictor, in place: v[0 .. n-1] holds e on entry and x on return.
void restore_fixed_predictor(int32_t* v, uint32_t n, uint8_t predictor);

// Two inverse fixed predictors at once (side and mid are independent recursions).
void restore_fixed_predictors(int32_t* a, uint8_t predictor_a, int32_t* b, uint8_t predictor_b,
                              uint32_t n);

// Inverse fixed predictors and inverse stereo in one pass: the PCM of
// restore_fixed_predictors(side, .., mid, .., n) followed by merge_stereo, which stay the
// reference. side and mid (fixed-predictor outputs on entry) are left unspecified.
// The AVX2 form runs both channels eight samples at a time, each inverse as prefix
// sums (second order: the differences, then the values; all of it wraps in 32 bits
// like the scalar loops) and is checked bit for bit against the portable form;
// reconstruct_pcm takes it when avx2_bmi2_fma_paths_on() (cpu_paths.h), and the AVX-512
// form, the same loop sixteen samples at a time, when avx512_paths_on().
//   OUT pcm[0 .. 4n-1]
void reconstruct_pcm_portable(int32_t* side, uint8_t side_predictor, int32_t* mid,
                              uint8_t mid_predictor, uint32_t n, uint8_t* pcm);
void reconstruct_pcm_avx2(int32_t* side, uint8_t side_predictor, int32_t* mid,
                          uint8_t mid_predictor, uint32_t n, uint8_t* pcm);
void reconstruct_pcm_avx512(int32_t* side, uint8_t side_predictor, int32_t* mid,
                            uint8_t mid_predictor, uint32_t n, uint8_t* pcm);
void reconstruct_pcm(int32_t* side, uint8_t side_predictor, int32_t* mid, uint8_t mid_predictor,
                     uint32_t n, uint8_t* pcm);

// Residual width: the bit length of the largest zigzag code, at least 1 (1 .. 32).
constexpr uint32_t residual_width(uint32_t zmax) {
  uint32_t w = 1;
  while (w < 32 && (zmax >> w) != 0) ++w;
  return w;
}

// Class byte of a width (1 .. 32); fse_low sets the low-plane flag of widths 9 .. 16.
constexpr uint8_t class_byte_of(uint32_t width, bool fse_low) {
  const bool flagged = width >= 9 && width <= 16 && fse_low;
  return static_cast<uint8_t>(2 * width + (flagged ? 1 : 0));
}

enum class SectionKind : uint8_t { fse, huf };

// What follows a class byte (valid for class bytes 0 .. kMaxClass), in stream order:
// the escape count and list when `escapes`, the high plane when `two_planes`, then
// the low plane.
struct ClassLayout {
  bool escapes;
  bool two_planes;
  SectionKind high;  // meaningful when two_planes
  SectionKind low;
};
ClassLayout class_layout(uint8_t class_byte, Mode mode);

}  // namespace orlex
