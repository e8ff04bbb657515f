// Huffman block coder: compression into a tree description and four streams.
// SPDX-License-Identifier: MIT
#include "common/entropy/huf_compress.h"

#include <cstring>

#include "common/entropy/bitstream.h"
#include "common/entropy/histogram.h"
#include "common/entropy/huf.h"
#include "common/entropy/huf_table.h"
#include "common/format/bytes.h"

namespace orlex {

namespace {

// The codes of the symbols in two arrays, so that each is one scaled load (measured
// 0.87x the time of the two loads from the 4-byte HufCode entries).
struct HufCodeArrays {
  uint16_t code[256];
  uint8_t nbits[256];
};

// Encodes src[0..count) as one backward stream: the last symbol is written first,
// so that the decoder, reading from the end, meets them in forward order. The
// accumulator, its bit count and the output pointer are locals; five codes of at
// most 11 bits and 7 pending bits fit the 64-bit accumulator between flushes.
[[gnu::always_inline]] inline size_t encode_huf_stream(uint8_t* dst, size_t capacity,
                                                       const uint8_t* src, size_t count,
                                                       const HufCodeArrays& t) {
  if (capacity < 8) return 0;
  uint8_t* op = dst;
  uint8_t* const last_store = dst + capacity - 8;  // the last place an 8-byte store fits
  uint64_t acc = 0;
  unsigned bits = 0;
  const auto add = [&](uint8_t s) {
    acc |= uint64_t{t.code[s]} << bits;
    bits += t.nbits[s];
  };
  const auto flush = [&] {
    store_le64(op, acc);
    const unsigned nbytes = bits >> 3;
    op += nbytes;
    acc >>= nbytes * 8;  // nbytes <= 7
    bits &= 7;
  };
  const uint8_t* ip = src + count;
  for (size_t head = count % 5; head > 0; --head) add(*--ip);
  for (size_t groups = count / 5; groups > 0; --groups, ip -= 5) {
    if (op > last_store) return 0;
    flush();
    add(ip[-1]);
    add(ip[-2]);
    add(ip[-3]);
    add(ip[-4]);
    add(ip[-5]);
  }
  BitWriter w(dst, capacity);
  w.pos = static_cast<size_t>(op - dst);
  w.acc = acc;
  w.count = bits;
  return w.close();
}

template <bool kBmi2>
[[gnu::always_inline]] inline size_t encode_huf_streams_body(uint8_t* dst, size_t capacity,
                                                             const uint8_t* src, size_t n,
                                                             const HufCode* codes) {
  HufCodeArrays t;
  for (unsigned s = 0; s < 256; ++s) {
    t.code[s] = codes[s].code;
    t.nbits[s] = codes[s].nbits;
  }
  const size_t segment = (n + 3) / 4;
  size_t pos = kHufJumpTableSize;
  if (pos > capacity) return 0;
  uint16_t sizes[3];
  for (unsigned k = 0; k < 4; ++k) {
    const size_t first = k * segment;
    const size_t count = k < 3 ? segment : n - first;
    const size_t size = encode_huf_stream(dst + pos, capacity - pos, src + first, count, t);
    if (size == 0) return 0;  // does not fit the capacity
    if (k < 3) {
      // Never so from HUF_compress (see kStreamsFitTheirEntries); other callers may pass more.
      if (size > 0xFFFF) return 0;  // does not fit its jump table entry
      sizes[k] = static_cast<uint16_t>(size);
    }
    pos += size;
  }
  for (unsigned k = 0; k < 3; ++k) store_le16(dst + 2 * k, sizes[k]);
  return pos;
}

}  // namespace

size_t encode_huf_streams(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                          const HufCode* codes) {
  return encode_huf_streams_body<false>(dst, capacity, src, n, codes);
}

#if defined(__x86_64__)
__attribute__((target("bmi2"))) size_t encode_huf_streams_bmi2(uint8_t* dst, size_t capacity,
                                                               const uint8_t* src, size_t n,
                                                               const HufCode* codes) {
  return encode_huf_streams_body<true>(dst, capacity, src, n, codes);
}
#else
size_t encode_huf_streams_bmi2(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                               const HufCode* codes) {
  return encode_huf_streams_body<false>(dst, capacity, src, n, codes);
}
#endif

// A stream of HUF_compress holds at most a quarter of kHufMaxInput symbols of at most
// kHufMaxBitsWrite bits, and its end mark: its size always fits its u16 jump table entry.
constexpr bool kStreamsFitTheirEntries =
    ((kHufMaxInput + 3) / 4 * kHufMaxBitsWrite + 1 + 7) / 8 <= 0xFFFF;
static_assert(kStreamsFitTheirEntries);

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
  HufCode codes[256] = {};  // entries above max_symbol are copied by the stream coder
  assign_codes(codes, lengths, h.max_symbol, max_bits);

  const auto encode = path == CoderPath::bmi2 ? encode_huf_streams_bmi2 : encode_huf_streams;
  const size_t streams = encode(out + desc, capacity - desc, in, n, codes);
  if (streams == 0) return 0;
  const size_t pos = desc + streams;
  return pos >= n - 1 ? 0 : pos;
}

}  // namespace orlex
