// Huffman block coder: compression into a tree description and four streams.
// SPDX-License-Identifier: MIT
#include "entropy/huf_compress.h"

#include <cstring>

#include "common/format/bytes.h"
#include "entropy/bitstream.h"
#include "entropy/histogram.h"
#include "entropy/huf.h"
#include "entropy/huf_table.h"

namespace orlex {

namespace {

// Encodes src[0..count) as one backward stream: the last symbol is written first,
// so that the decoder, reading from the end, meets them in forward order.
size_t encode_huf_stream(uint8_t* dst, size_t capacity, const uint8_t* src, size_t count,
                         const HufCode* codes) {
  BitWriter w(dst, capacity);
  size_t i = count;
  // At most 4 codes of 11 bits between flushes.
  for (; i % 4; --i) {
    const HufCode c = codes[src[i - 1]];
    w.add_bits(c.code, c.nbits);
  }
  w.flush();
  for (; i >= 4; i -= 4) {
    const HufCode c0 = codes[src[i - 1]], c1 = codes[src[i - 2]];
    const HufCode c2 = codes[src[i - 3]], c3 = codes[src[i - 4]];
    w.add_bits(c0.code, c0.nbits);
    w.add_bits(c1.code, c1.nbits);
    w.add_bits(c2.code, c2.nbits);
    w.add_bits(c3.code, c3.nbits);
    w.flush();
  }
  return w.close();
}

}  // namespace

size_t encode_huf_streams(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                          const HufCode* codes) {
  const size_t segment = (n + 3) / 4;
  size_t pos = kHufJumpTableSize;
  if (pos > capacity) return 0;
  uint16_t sizes[3];
  for (unsigned k = 0; k < 4; ++k) {
    const size_t first = k * segment;
    const size_t count = k < 3 ? segment : n - first;
    const size_t size = encode_huf_stream(dst + pos, capacity - pos, src + first, count, codes);
    if (size == 0) return 0;  // does not fit the capacity
    if (k < 3) {
      if (size > 0xFFFF) return 0;  // does not fit its jump table entry
      sizes[k] = static_cast<uint16_t>(size);
    }
    pos += size;
  }
  for (unsigned k = 0; k < 3; ++k) store_le16(dst + 2 * k, sizes[k]);
  return pos;
}

size_t HUF_compress(void* dst, size_t capacity, const void* src, size_t n) {
  if (n > kHufMaxInput) return kEntropyErrorTooLarge;
  if (n == 0) return 0;
  uint32_t counts[256];
  const HistogramSummary h = count_bytes(counts, static_cast<const uint8_t*>(src), n);
  return HUF_compress_counted(dst, capacity, src, n, counts, h, CoderPath::portable);
}

size_t HUF_compress_counted(void* dst, size_t capacity, const void* src, size_t n,
                            const uint32_t* counts, const HistogramSummary& h, CoderPath path) {
  const uint8_t* const in = static_cast<const uint8_t*>(src);
  uint8_t* const out = static_cast<uint8_t*>(dst);
  if (n > kHufMaxInput) return kEntropyErrorTooLarge;
  if (n == 0) return 0;
  if (h.max_count == n) {  // a run, n = 1 included: the value is the payload
    if (capacity < 1) return kEntropyErrorTooSmall;
    out[0] = in[0];
    return 1;
  }
  if (h.max_count <= n / 128 + 4) return 0;  // too flat to gain
  uint8_t lengths[256];
  const unsigned max_bits = build_code_lengths(lengths, counts, h.max_symbol, kHufMaxBitsWrite);
  const size_t desc = write_tree_description(out, capacity, lengths, h.max_symbol, max_bits);
  if (HUF_isError(desc)) return desc == kEntropyErrorTooSmall ? 0 : desc;
  if (desc + kHufMinFourStreamInput >= n) return 0;
  // The coded size is known before coding: give up early when it cannot gain.
  uint64_t bits = 0;
  for (unsigned s = 0; s <= h.max_symbol; ++s) bits += uint64_t{counts[s]} * lengths[s];
  if (desc + kHufJumpTableSize + bits / 8 + 4 >= n - 1) return 0;
  HufCode codes[256];
  assign_codes(codes, lengths, h.max_symbol, max_bits);

  (void)path;  // one loop for now
  const size_t streams = encode_huf_streams(out + desc, capacity - desc, in, n, codes);
  if (streams == 0) return 0;
  const size_t pos = desc + streams;
  return pos >= n - 1 ? 0 : pos;
}

}  // namespace orlex
