// Channel stream writing: head, class byte, escapes and the plane sections, in stream order.
// SPDX-License-Identifier: MIT
#include "encoder/channel_stream.h"

#include <cassert>
#include <cstring>

#include "common/codec/frame_math.h"
#include "common/codec/sections.h"
#include "common/format/bytes.h"

namespace orlex {

namespace {

void write_section(SectionKind kind, const uint8_t* plane, uint32_t n, const uint32_t* counts,
                   const HistogramSummary& h, OutputCursor& out) {
  if (kind == SectionKind::fse) {
    write_fse_section(plane, n, counts, h, out);
  } else {
    write_huf_section(plane, n, counts, h, out);
  }
}

void write_section(SectionKind kind, const uint8_t* plane, uint32_t n, OutputCursor& out) {
  uint32_t counts[256];
  const HistogramSummary h = count_bytes(counts, plane, n);
  write_section(kind, plane, n, counts, h, out);
}

// The low plane of widths 9 .. 16 both ways, the FSE section just past the Huffman
// one; the smaller stays, and the class byte at class_at takes its flag.
void write_low_plane_by_trial(const uint8_t* low, uint32_t n, uint32_t width, uint32_t class_at,
                              OutputCursor& out) {
  uint32_t counts[256];
  const HistogramSummary h = count_bytes(counts, low, n);
  const uint32_t low_at = out.cursor;
  write_huf_section(low, n, counts, h, out);
  const uint32_t huf_size = out.cursor - low_at;
  write_fse_section(low, n, counts, h, out);
  const uint32_t fse_size = out.cursor - low_at - huf_size;
  if (fse_size < huf_size) {
    std::memmove(out.data + low_at, out.data + low_at + huf_size, fse_size);
    out.data[class_at] = class_byte_of(width, true);
    out.cursor = low_at + fse_size;
  } else {
    out.cursor = low_at + huf_size;
  }
}

}  // namespace

void write_channel_stream(const ChannelHead& head, const int32_t* r, uint32_t n, Mode mode,
                          LowPlaneRule rule, OutputCursor& out, ResidualScratch& scratch) {
  assert(n <= kMaxFramePairs);
  const uint32_t zmax = split_codes(r, n, scratch.high, scratch.low);
  write_split_channel_stream(head, r, zmax, n, mode, rule, out, scratch);
}

void write_split_channel_stream(const ChannelHead& head, const int32_t* r, uint32_t zmax,
                                uint32_t n, Mode mode, LowPlaneRule rule, OutputCursor& out,
                                ResidualScratch& scratch) {
  assert(n <= kMaxFramePairs);
  assert(out.room() >= channel_stream_bound(mode, n) + section_write_room(n));
  const uint32_t order = lpc_order(mode);
  out.put_byte(head.predictor);
  for (uint32_t m = 0; m < order; ++m) store_le16(out.at() + 2 * m, head.field[m]);
  out.cursor += 2 * order;

  uint8_t* const high = scratch.high;
  uint8_t* const low = scratch.low;
  const uint32_t width = residual_width(zmax);

  if (width <= 8) {
    const uint8_t class_byte = class_byte_of(width, false);
    out.put_byte(class_byte);
    write_section(class_layout(class_byte, mode).low, low, n, out);
    return;
  }

  if (width <= 16) {
    uint32_t high_counts[256];
    const HistogramSummary high_summary =
        count_small_bytes(high_counts, high, n, 1u << (width - 8));  // high < 2^(width - 8)
    if (rule == LowPlaneRule::by_trial && mode == Mode::normal) {
      const uint32_t class_at = out.cursor;
      out.put_byte(class_byte_of(width, false));
      write_section(class_layout(class_byte_of(width, false), mode).high, high, n, high_counts,
                    high_summary, out);
      write_low_plane_by_trial(low, n, width, class_at, out);
      return;
    }
    // Only the first quarter of the low plane is looked at; NaN (n < 4) flags FSE too.
    // Its counts are the start of the whole plane's, which the section coder takes.
    uint32_t low_counts[256];
    const uint32_t quarter = n / 4;
    count_bytes(low_counts, low, quarter);
    const double h = estimate_entropy_from_counts(low_counts, quarter);
    const HistogramSummary low_summary = add_byte_counts(low_counts, low + quarter, n - quarter);
    const uint8_t class_byte = class_byte_of(width, !(h >= kEntropyThreshold));
    const ClassLayout layout = class_layout(class_byte, mode);
    out.put_byte(class_byte);
    write_section(layout.high, high, n, high_counts, high_summary, out);
    write_section(layout.low, low, n, low_counts, low_summary, out);
    return;
  }

  // Codes of 65535 and up go to the escape list, in sample order; the planes hold the
  // mark 0xFF/0xFF in their place, which smaller codes never form.
  const uint8_t class_byte = class_byte_of(width, false);
  const ClassLayout layout = class_layout(class_byte, mode);
  out.put_byte(class_byte);
  const uint32_t count_at = out.cursor;
  out.cursor += kEscapeCountSize;
  uint32_t escapes = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t z = zigzag(r[i]);
    if (z < kEscapeCode) continue;
    assert(out.room() >= kEscapeValueSize);
    store_le32(out.at(), z - kEscapeCode);
    out.cursor += kEscapeValueSize;
    ++escapes;
  }
  store_le16(out.data + count_at, static_cast<uint16_t>(escapes));
  write_section(layout.high, high, n, out);
  write_section(layout.low, low, n, out);
}

}  // namespace orlex
