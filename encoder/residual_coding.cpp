// Residual coding: the class choice, escape list, plane split and the coder of each plane.
//
// estimate_entropy decides the parity of class bytes 18 .. 33, which is part of the
// output: its arithmetic and summation order must stay bit-exact (no FMA, no fast-math).
// SPDX-License-Identifier: MIT
#include "encoder/residual_coding.h"

#include <bit>
#include <cassert>
#include <cfloat>

#include "common/codec/frame_math.h"
#include "common/codec/sections.h"
#include "common/format/bytes.h"

static_assert(FLT_EVAL_METHOD == 0,
              "the estimate needs double arithmetic without excess precision");

namespace orlex {

double estimate_entropy(const uint8_t* data, uint32_t count) {
  // Four interleaved histograms so that consecutive increments do not wait on each
  // other; the counts are exact, so only the speed depends on it.
  uint32_t hist[4][256] = {};
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    ++hist[0][data[i]];
    ++hist[1][data[i + 1]];
    ++hist[2][data[i + 2]];
    ++hist[3][data[i + 3]];
  }
  for (; i < count; ++i) ++hist[0][data[i]];

  constexpr double kThird = 1.0 / 3.0;                // correctly rounded
  constexpr double kMinusTwoThirds = -2.0 / 3.0;      // correctly rounded
  const double u = 1.0 / static_cast<double>(count);  // infinity for 0: the result is NaN
  double sums[8] = {};
  for (uint32_t v = 0; v < 256; ++v) {
    const uint32_t c = hist[0][v] + hist[1][v] + hist[2][v] + hist[3][v];
    const double p = static_cast<double>(c) * u;
    const uint64_t bits = std::bit_cast<uint64_t>(p);
    const double exponent = static_cast<double>(static_cast<int32_t>((bits >> 52) & 0x7FF) - 1024);
    const double m = std::bit_cast<double>((bits & 0x800FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    // The bracket approximates -log2 p with a quadratic in the significand m.
    const double term = p * (m * (m * kThird - 2.0) - (exponent + kMinusTwoThirds));
    sums[v & 7] = sums[v & 7] + term;  // sums[j] takes the terms of 8g + j in increasing g
  }
  return ((sums[0] + sums[4]) + (sums[2] + sums[6])) + ((sums[1] + sums[5]) + (sums[3] + sums[7]));
}

namespace {

void write_section(SectionKind kind, const uint8_t* plane, uint32_t n, OutputCursor& out) {
  if (kind == SectionKind::fse) {
    write_fse_section(plane, n, out);
  } else {
    write_huf_section(plane, n, out);
  }
}

uint32_t largest_code(const int32_t* r, uint32_t n) {
  uint32_t zmax = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t z = zigzag(r[i]);
    zmax = z > zmax ? z : zmax;
  }
  return zmax;
}

}  // namespace

void encode_residuals(const int32_t* r, uint32_t n, Mode mode, OutputCursor& out,
                      ResidualScratch& scratch) {
  assert(n <= kMaxFramePairs);
  const uint32_t width = residual_width(largest_code(r, n));
  uint8_t* const low = scratch.low;
  uint8_t* const high = scratch.high;

  if (width <= 8) {
    const uint8_t class_byte = class_byte_of(width, false);
    for (uint32_t i = 0; i < n; ++i) low[i] = static_cast<uint8_t>(zigzag(r[i]));
    out.put_byte(class_byte);
    write_section(class_layout(class_byte, mode).low, low, n, out);
    return;
  }

  if (width <= 16) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t z = zigzag(r[i]);
      high[i] = static_cast<uint8_t>(z >> 8);
      low[i] = static_cast<uint8_t>(z);
    }
    // Only the first quarter of the low plane is looked at; NaN (n < 4) flags FSE too.
    const double h = estimate_entropy(low, n / 4);
    const bool fse_low = !(h >= kEntropyThreshold);
    const uint8_t class_byte = class_byte_of(width, fse_low);
    const ClassLayout layout = class_layout(class_byte, mode);
    out.put_byte(class_byte);
    write_section(layout.high, high, n, out);
    write_section(layout.low, low, n, out);
    return;
  }

  // Codes of 65535 and up go to the escape list, in sample order, leaving the mark
  // 0xFF/0xFF in the planes; smaller codes never form that pair.
  uint32_t escapes = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t z = zigzag(r[i]);
    if (z >= kEscapeCode) {
      scratch.escapes[escapes++] = z - kEscapeCode;
      high[i] = 0xFF;
      low[i] = 0xFF;
    } else {
      high[i] = static_cast<uint8_t>(z >> 8);
      low[i] = static_cast<uint8_t>(z);
    }
  }
  const uint8_t class_byte = class_byte_of(width, false);
  const ClassLayout layout = class_layout(class_byte, mode);
  assert(out.room() >= 1 + kEscapeCountSize + kEscapeValueSize * escapes);
  out.put_byte(class_byte);
  store_le16(out.at(), static_cast<uint16_t>(escapes));
  out.cursor += kEscapeCountSize;
  for (uint32_t j = 0; j < escapes; ++j) {
    store_le32(out.at(), scratch.escapes[j]);
    out.cursor += kEscapeValueSize;
  }
  write_section(layout.high, high, n, out);
  write_section(layout.low, low, n, out);
}

}  // namespace orlex
