// Frame decoding in two steps: parse each channel stream, then one synthesis of the pair.
// SPDX-License-Identifier: MIT
#include "decoder/decode_frame.h"

#include "common/codec/frame_math.h"
#include "common/codec/lpc_predict.h"
#include "common/codec/sections.h"
#include "common/format/bytes.h"

namespace orlex {

namespace {

// What the parse of one channel stream leaves for the synthesis.
struct ChannelHeader {
  // Taken from the stream as it stands: the parse refuses no value and hands it on to
  // reconstruct_pcm.
  uint8_t predictor;
  double a[kMaxLpcOrder];
};

// True when `count` more bytes lie inside data[0 .. size) at cursor.
bool has_bytes(uint32_t cursor, uint32_t size, uint32_t count) {
  // Subtracts instead of adding because cursor + count could wrap in 32 bits. The first test keeps
  // the subtraction from wrapping: cursor 9 with size 8 is refused there.
  return cursor <= size && size - cursor >= count;
}

bool read_section(SectionKind kind, uint8_t* dst, uint32_t n, const uint8_t* data, uint32_t size,
                  uint32_t& cursor) {
  return kind == SectionKind::fse ? read_fse_section(dst, n, data, size, cursor)
                                  : read_huf_section(dst, n, data, size, cursor);
}

// Parses one channel stream at cursor into its header and residuals values[0 .. n-1].
bool parse_channel(const uint8_t* data, uint32_t size, uint32_t n, Mode mode, uint32_t& cursor,
                   ChannelHeader& header, int32_t* values, FrameDecoderScratch& scratch) {
  const uint32_t order = lpc_order(mode);
  // One test covers the predictor byte, two bytes per coefficient and the class byte, so the loads
  // up to the class byte need no further check.
  if (!has_bytes(cursor, size, 1 + 2 * order + 1)) return false;
  header.predictor = data[cursor];
  uint16_t field[kMaxLpcOrder];
  for (uint32_t k = 0; k < order; ++k) field[k] = load_le16(data + cursor + 1 + 2 * k);
  load_lpc_coefficients(field, order, header.a);
  const uint8_t class_byte = data[cursor + 1 + 2 * order];
  cursor += 1 + 2 * order + 1;
  // Refused before class_layout is asked, so only classes up to kMaxClass reach it.
  if (class_byte > kMaxClass) return false;

  const ClassLayout layout = class_layout(class_byte, mode);
  uint32_t escape_count = 0;
  if (layout.escapes) {
    if (!has_bytes(cursor, size, kEscapeCountSize)) return false;
    escape_count = load_le16(data + cursor);
    cursor += kEscapeCountSize;
    // The count is held to n before the list is copied, since scratch.escapes has room for the
    // largest frame only and the callers have already bounded n. With n = 2, a count of 3 is
    // refused.
    if (escape_count > n || !has_bytes(cursor, size, kEscapeValueSize * escape_count)) return false;
    for (uint32_t j = 0; j < escape_count; ++j)
      scratch.escapes[j] = load_le32(data + cursor + kEscapeValueSize * j);
    cursor += kEscapeValueSize * escape_count;
  }
  uint8_t* const high = scratch.high;
  uint8_t* const low = scratch.low;
  // The high plane comes first in the stream. When the class has one plane, scratch.high is not
  // written and still holds bytes of an earlier channel.
  if (layout.two_planes && !read_section(layout.high, high, n, data, size, cursor)) return false;
  if (!read_section(layout.low, low, n, data, size, cursor)) return false;

  if (!layout.escapes) {
    // A null high plane tells unzigzag_planes to use the low bytes alone, so the stale high bytes
    // are not mixed in.
    unzigzag_planes(layout.two_planes ? high : nullptr, low, n, values);
  } else {
    // The j-th escape mark takes the j-th escape value.
    uint32_t j = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t v = uint32_t{high[i]} << 8 | low[i];
      if (v == kEscapeCode) {
        // A mark with no value left means damage; without this test the read would take an escape
        // left by an earlier channel.
        if (j == escape_count) return false;
        // Stored values count up from the escape code: a stored 3 becomes 65538, which unzigzags
        // to 32769.
        v = scratch.escapes[j++] + kEscapeCode;  // wraps in 32 bits
      }
      values[i] = unzigzag(v);
    }
  }
  return true;
}

// Advances cursor past one channel stream, as parse_channel reads it, decoding nothing.
bool skip_channel(const uint8_t* data, uint32_t size, uint32_t n, Mode mode, uint32_t& cursor) {
  // The same fixed fields as in parse_channel, with the class byte last. The two functions must
  // agree on every length, or a skip would land somewhere other than a decode does.
  const uint32_t fixed = 1 + 2 * lpc_order(mode) + 1;
  if (!has_bytes(cursor, size, fixed)) return false;
  const uint8_t class_byte = data[cursor + fixed - 1];
  cursor += fixed;
  if (class_byte > kMaxClass) return false;
  const ClassLayout layout = class_layout(class_byte, mode);
  if (layout.escapes) {
    if (!has_bytes(cursor, size, kEscapeCountSize)) return false;
    const uint32_t escape_count = load_le16(data + cursor);
    cursor += kEscapeCountSize;
    if (escape_count > n || !has_bytes(cursor, size, kEscapeValueSize * escape_count)) return false;
    cursor += kEscapeValueSize * escape_count;
  }
  // No section kind is needed here, as skip_section passes over either kind.
  if (layout.two_planes && !skip_section(n, data, size, cursor)) return false;
  return skip_section(n, data, size, cursor);
}

}  // namespace

// The side stream is skipped first, then mid, both moving the same cursor; a failure in the first
// stops the second.
bool skip_frame(const uint8_t* data, uint32_t size, uint32_t n, Mode mode, uint32_t& cursor) {
  return n <= max_frame_pairs(mode) && skip_channel(data, size, n, mode, cursor) &&
         skip_channel(data, size, n, mode, cursor);
}

bool decode_frame(const uint8_t* data, uint32_t size, uint32_t n, Mode mode, uint32_t& cursor,
                  uint8_t* pcm, FrameDecoderScratch& scratch) {
  // Must come before the parse: the scratch arrays hold at most the largest frame of the mode.
  if (n > max_frame_pairs(mode)) return false;
  ChannelHeader side, mid;
  // Both parses use the same plane and escape buffers. That works because each one finishes its
  // residuals in its own array before the next begins.
  if (!parse_channel(data, size, n, mode, cursor, side, scratch.side, scratch)) return false;
  if (!parse_channel(data, size, n, mode, cursor, mid, scratch.mid, scratch)) return false;
  // Works in place on both residual arrays and must run before reconstruct_pcm, which reads its
  // output.
  restore_lpc_pair(scratch.side, side.a, scratch.mid, mid.a, n, mode);
  reconstruct_pcm(scratch.side, side.predictor, scratch.mid, mid.predictor, n, pcm);
  return true;
}

bool decode_frame_pair(const uint8_t* data, uint32_t size, uint32_t n, Mode mode, uint32_t& cursor,
                       uint8_t* pcm, FrameDecoderScratch& scratch, uint32_t& decoded) {
  decoded = 0;
  if (n > max_frame_pairs(mode)) return false;
  ChannelHeader side, mid, next_side, next_mid;
  if (!parse_channel(data, size, n, mode, cursor, side, scratch.side, scratch)) return false;
  if (!parse_channel(data, size, n, mode, cursor, mid, scratch.mid, scratch)) return false;
  // Nothing is synthesized until all four streams are parsed, so that they can go through one
  // call. If the second frame fails in either stream, the first is synthesized alone and its PCM
  // still counts.
  if (!parse_channel(data, size, n, mode, cursor, next_side, scratch.next_side, scratch) ||
      !parse_channel(data, size, n, mode, cursor, next_mid, scratch.next_mid, scratch)) {
    restore_lpc_pair(scratch.side, side.a, scratch.mid, mid.a, n, mode);
    reconstruct_pcm(scratch.side, side.predictor, scratch.mid, mid.predictor, n, pcm);
    decoded = 1;
    return false;
  }
  // Index i in v and in a must name the same channel, since the residuals are restored with the
  // coefficients of their own stream.
  int32_t* const v[4] = {scratch.side, scratch.mid, scratch.next_side, scratch.next_mid};
  const double* const a[4] = {side.a, mid.a, next_side.a, next_mid.a};
  restore_lpc_quad(v, a, n, mode);
  reconstruct_pcm(scratch.side, side.predictor, scratch.mid, mid.predictor, n, pcm);
  // The second frame's PCM follows the first: at 4 bytes a pair, n = 3 puts it at byte 12.
  reconstruct_pcm(scratch.next_side, next_side.predictor, scratch.next_mid, next_mid.predictor, n,
                  pcm + kBytesPerPair * n);
  decoded = 2;
  return true;
}

bool decode_four_frames(const uint8_t* data, uint32_t size, uint32_t n, uint32_t& cursor,
                        uint8_t* pcm, FrameDecoderScratch& scratch, uint32_t& decoded) {
  decoded = 0;
  // Fixed to normal mode because scratch.later is sized for normal-mode frames only.
  const Mode mode = Mode::normal;
  if (n > max_frame_pairs(mode)) return false;
  // Streams lie in file order, so frame f has its side at 2f and its mid at 2f + 1.
  int32_t* const v[8] = {scratch.side,     scratch.mid,      scratch.next_side, scratch.next_mid,
                         scratch.later[0], scratch.later[1], scratch.later[2],  scratch.later[3]};
  ChannelHeader header[8];
  uint32_t parsed = 0;
  while (parsed < 8 &&
         parse_channel(data, size, n, mode, cursor, header[parsed], v[parsed], scratch))
    ++parsed;
  // Entries from `parsed` on point at headers that were not completely read; the calls below use
  // whole frames only.
  const double* const a[8] = {header[0].a, header[1].a, header[2].a, header[3].a,
                              header[4].a, header[5].a, header[6].a, header[7].a};
  // The whole frames before any damage: four at once, else two and one.
  const uint32_t whole = parsed / 2;
  // A side stream without its mid is dropped by the halving: 5 parsed streams give 2 whole frames.
  if (whole == 4) {
    restore_lpc_octet(v, a, n, mode);
  } else {
    // With 3 whole frames the quad call takes streams 0 to 3 and the pair call streams 4 and 5;
    // with 1, the pair call takes 0 and 1.
    if (whole >= 2) restore_lpc_quad(v, a, n, mode);
    if (whole % 2)
      restore_lpc_pair(v[2 * whole - 2], a[2 * whole - 2], v[2 * whole - 1], a[2 * whole - 1], n,
                       mode);
  }
  for (uint32_t f = 0; f < whole; ++f)
    reconstruct_pcm(v[2 * f], header[2 * f].predictor, v[2 * f + 1], header[2 * f + 1].predictor, n,
                    pcm + f * kBytesPerPair * n);
  // Set on failure too, so the caller knows how many leading frames of pcm it may keep.
  decoded = whole;
  return whole == 4;
}

}  // namespace orlex
