// Integer frame loops of both programs, written to vectorise, and the class layout rules.
// SPDX-License-Identifier: MIT
#include "common/codec/frame_math.h"

#include <cstddef>

#include "common/codec/cpu_paths.h"
#include "common/format/bytes.h"

namespace orlex {

namespace {

// The encoder's two loops, compiled twice: for the baseline target and for AVX2
// (which the compiler vectorises 8 lanes wide); both compute the same integers.
[[gnu::always_inline]] inline void split_stereo_body(const uint8_t* pcm, uint32_t n, int32_t* side,
                                                     int32_t* mid) {
  // Independent per pair; written as a plain loop so that it vectorises (a size_t
  // index keeps the byte offset affine for the vectoriser).
  for (size_t i = 0; i < n; ++i) {
    const uint32_t pair = load_le32(pcm + 4 * i);
    const int32_t l = static_cast<int16_t>(pair & 0xFFFFu);
    const int32_t r = static_cast<int16_t>(pair >> 16);
    const int32_t s = l - r;  // |s| <= 65535: no overflow
    side[i] = s;
    mid[i] = r + half_toward_zero(s);
  }
}

[[gnu::always_inline]] inline void apply_fixed_predictor_body(const int32_t* x, uint32_t n,
                                                              uint8_t predictor, int32_t* e) {
  if (n == 0) return;
  e[0] = x[0];
  if (predictor == kPredictorFirstOrder) {
    for (uint32_t i = 1; i < n; ++i) e[i] = wrap_sub(x[i], x[i - 1]);
    return;
  }
  if (n >= 2) e[1] = x[1];
  for (uint32_t i = 2; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(x[i]) - 2u * static_cast<uint32_t>(x[i - 1]) +
                       static_cast<uint32_t>(x[i - 2]);
    e[i] = static_cast<int32_t>(v);
  }
}

}  // namespace

void split_stereo_portable(const uint8_t* pcm, uint32_t n, int32_t* side, int32_t* mid) {
  split_stereo_body(pcm, n, side, mid);
}

void apply_fixed_predictor_portable(const int32_t* x, uint32_t n, uint8_t predictor, int32_t* e) {
  apply_fixed_predictor_body(x, n, predictor, e);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void split_stereo_avx2(const uint8_t* pcm, uint32_t n,
                                                       int32_t* side, int32_t* mid) {
  split_stereo_body(pcm, n, side, mid);
}
__attribute__((target("avx2"))) void apply_fixed_predictor_avx2(const int32_t* x, uint32_t n,
                                                                uint8_t predictor, int32_t* e) {
  apply_fixed_predictor_body(x, n, predictor, e);
}
#else
void split_stereo_avx2(const uint8_t* pcm, uint32_t n, int32_t* side, int32_t* mid) {
  split_stereo_body(pcm, n, side, mid);
}
void apply_fixed_predictor_avx2(const int32_t* x, uint32_t n, uint8_t predictor, int32_t* e) {
  apply_fixed_predictor_body(x, n, predictor, e);
}
#endif

void split_stereo(const uint8_t* pcm, uint32_t n, int32_t* side, int32_t* mid) {
  if (avx2_paths_on()) return split_stereo_avx2(pcm, n, side, mid);
  split_stereo_portable(pcm, n, side, mid);
}

void merge_stereo(const int32_t* side, const int32_t* mid, uint32_t n, uint8_t* pcm) {
  for (size_t i = 0; i < n; ++i) {
    const int32_t r = wrap_sub(mid[i], half_toward_zero(side[i]));
    const int32_t l = wrap_add(r, side[i]);
    const uint32_t pair = (static_cast<uint32_t>(l) & 0xFFFFu) | (static_cast<uint32_t>(r) << 16);
    store_le32(pcm + 4 * i, pair);
  }
}

void apply_fixed_predictor(const int32_t* x, uint32_t n, uint8_t predictor, int32_t* e) {
  if (avx2_paths_on()) return apply_fixed_predictor_avx2(x, n, predictor, e);
  apply_fixed_predictor_portable(x, n, predictor, e);
}

namespace {

// One step of each inverse, from the two previous restored values.
inline uint32_t restore_first(uint32_t e, uint32_t x1) {
  return e + x1;
}
inline uint32_t restore_second(uint32_t e, uint32_t x1, uint32_t x2) {
  return e + 2u * x1 - x2;
}

}  // namespace

void restore_fixed_predictor(int32_t* v, uint32_t n, uint8_t predictor) {
  if (predictor == kPredictorFirstOrder) {
    uint32_t x1 = n ? static_cast<uint32_t>(v[0]) : 0;
    for (uint32_t i = 1; i < n; ++i) v[i] = static_cast<int32_t>(x1 = restore_first(v[i], x1));
    return;
  }
  if (n < 3) return;
  uint32_t x2 = static_cast<uint32_t>(v[0]);
  uint32_t x1 = static_cast<uint32_t>(v[1]);
  for (uint32_t i = 2; i < n; ++i) {
    const uint32_t x = restore_second(v[i], x1, x2);
    v[i] = static_cast<int32_t>(x);
    x2 = x1;
    x1 = x;
  }
}

void restore_fixed_predictors(int32_t* a, uint8_t predictor_a, int32_t* b, uint8_t predictor_b,
                              uint32_t n) {
  // The common case: both second order, run as one loop so the two recursions overlap.
  if (predictor_a == kPredictorFirstOrder || predictor_b == kPredictorFirstOrder || n < 3) {
    restore_fixed_predictor(a, n, predictor_a);
    restore_fixed_predictor(b, n, predictor_b);
    return;
  }
  uint32_t a2 = static_cast<uint32_t>(a[0]), a1 = static_cast<uint32_t>(a[1]);
  uint32_t b2 = static_cast<uint32_t>(b[0]), b1 = static_cast<uint32_t>(b[1]);
  for (uint32_t i = 2; i < n; ++i) {
    const uint32_t xa = restore_second(a[i], a1, a2);
    const uint32_t xb = restore_second(b[i], b1, b2);
    a[i] = static_cast<int32_t>(xa);
    b[i] = static_cast<int32_t>(xb);
    a2 = a1;
    a1 = xa;
    b2 = b1;
    b1 = xb;
  }
}

ClassLayout class_layout(uint8_t class_byte, Mode mode) {
  const SectionKind plane_kind = mode == Mode::fast ? SectionKind::huf : SectionKind::fse;
  if (class_byte < kClassTwoPlanes) return {false, false, plane_kind, plane_kind};
  if (class_byte < kClassEscapes) {
    const bool odd = (class_byte & 1u) != 0;
    const SectionKind low = mode == Mode::normal && odd ? SectionKind::fse : SectionKind::huf;
    return {false, true, plane_kind, low};
  }
  return {true, true, plane_kind, SectionKind::huf};
}

}  // namespace orlex
