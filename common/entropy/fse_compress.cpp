// FSE block coder: compression of byte symbols into a description and a two-state stream.
// SPDX-License-Identifier: MIT
#include "common/entropy/fse_compress.h"

#include <cstring>

#include "common/entropy/bitstream.h"
#include "common/entropy/fse.h"
#include "common/entropy/fse_table.h"
#include "common/entropy/histogram.h"

namespace orlex {

namespace {

// The low nbits (0 .. 12) of a state: a load and an and instead of a shifted mask.
constexpr uint32_t kLowBits[16] = {0x0,  0x1,   0x3,   0x7,   0xF,   0x1F,   0x3F,   0x7F,
                                   0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};

// The stream loop's writer, kept in registers: the accumulator, its bit count and the
// output pointer are locals, not fields behind a reference.
struct FseStreamState {
  uint64_t acc = 0;
  unsigned count = 0;
  uint8_t* op;
};

// Encodes one symbol from encoder state x (in [table size, 2 * table size)). The
// symbol's row and shift are known before the state is: the state's own chain is
// one shift and one load, and the bits it writes hang off that chain.
template <bool kBmi2>
[[gnu::always_inline]] inline void encode_symbol(FseStreamState& w, uint32_t& x,
                                                 const FseEncodeTable& t, uint8_t s) {
  const uint16_t* const row = t.row[s];
  const uint32_t nbits = (x + t.delta_bits[s]) >> 16;  // wraps in uint32_t by design
  uint64_t bits;
  if constexpr (kBmi2) {
#if defined(__x86_64__)
    // bzhi: only ever reached inside the BMI2 function
    asm("bzhi %q2, %q1, %q0" : "=r"(bits) : "r"(uint64_t{x}), "r"(uint64_t{nbits}));
#else
    bits = x & kLowBits[nbits];
#endif
  } else {
    bits = x & kLowBits[nbits];
  }
  w.acc |= bits << w.count;
  w.count += nbits;
  x = row[x >> t.shift[s]];
}

// Stores the complete bytes of the accumulator (at most 63 pending bits: 7 left over
// and 4 symbols of at most 11 bits); the caller has checked that 8 bytes fit at w.op.
[[gnu::always_inline]] inline void flush_stream(FseStreamState& w) {
  store_le64(w.op, w.acc);
  const unsigned nbytes = w.count >> 3;
  w.op += nbytes;
  w.acc >>= nbytes * 8;  // nbytes <= 7
  w.count &= 7;
}

// The decoder emits s[0], s[2], ... from State1 and s[1], s[3], ... from State2,
// updating each state after its symbol, and stops when an update runs past the
// start of the stream: it then emits the other state's symbol. So the encoder,
// going backward, starts the state of s[n-1] in any state of that symbol (it is
// never updated) and the state of s[n-2] in a state that reads at least one bit
// (its update is the one that runs past the start); nothing is written for either.
template <bool kBmi2>
[[gnu::always_inline]] inline size_t encode_fse_stream_body(uint8_t* dst, size_t capacity,
                                                            const uint8_t* src, size_t n,
                                                            const FseEncodeTable& table) {
  if (capacity < 8) return 0;
  FseStreamState w;
  w.op = dst;
  uint8_t* const last_store = dst + capacity - 8;  // the last place an 8-byte store fits
  uint32_t x1, x2;  // State1 (even positions), State2 (odd positions)
  if ((n - 1) % 2 == 0) {
    x1 = table.first_state[src[n - 1]];
    x2 = table.first_state[src[n - 2]];
  } else {
    x2 = table.first_state[src[n - 1]];
    x1 = table.first_state[src[n - 2]];
  }
  const uint8_t* ip = src + n - 2;  // symbols below ip are still to encode
  if ((n - 3) % 2 == 0 && n >= 3) encode_symbol<kBmi2>(w, x1, table, *--ip);
  // Now ip - src is even: pairs (State2, then State1 below it); at most 4 * 11 bits a flush.
  for (size_t quads = static_cast<size_t>(ip - src) / 4; quads > 0; --quads, ip -= 4) {
    encode_symbol<kBmi2>(w, x2, table, ip[-1]);
    encode_symbol<kBmi2>(w, x1, table, ip[-2]);
    encode_symbol<kBmi2>(w, x2, table, ip[-3]);
    encode_symbol<kBmi2>(w, x1, table, ip[-4]);
    if (w.op > last_store) return 0;
    flush_stream(w);
  }
  if (ip - src >= 2) {
    encode_symbol<kBmi2>(w, x2, table, ip[-1]);
    encode_symbol<kBmi2>(w, x1, table, ip[-2]);
  }
  // State1 is read first, so it is written last; then the end mark.
  BitWriter out(dst, capacity);
  out.pos = static_cast<size_t>(w.op - dst);
  out.acc = w.acc;
  out.count = w.count;
  out.flush();
  const unsigned table_log = table.table_log;
  out.add_masked(x2, table_log);
  out.flush();
  out.add_masked(x1, table_log);
  return out.close();
}

}  // namespace

size_t encode_fse_stream(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                         const FseEncodeTable& table) {
  return encode_fse_stream_body<false>(dst, capacity, src, n, table);
}

#if defined(__x86_64__)
__attribute__((target("bmi2"))) size_t encode_fse_stream_bmi2(uint8_t* dst, size_t capacity,
                                                              const uint8_t* src, size_t n,
                                                              const FseEncodeTable& table) {
  return encode_fse_stream_body<true>(dst, capacity, src, n, table);
}
#else
size_t encode_fse_stream_bmi2(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                              const FseEncodeTable& table) {
  return encode_fse_stream_body<false>(dst, capacity, src, n, table);
}
#endif

namespace {

// Description and stream of src[0..n) from its histogram; 0 when they do not fit.
size_t write_fse_payload(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                         const uint32_t* counts, const HistogramSummary& h, unsigned max_log,
                         CoderPath path) {
  FseNorm norm;
  choose_and_normalize(norm, counts, h.max_symbol, n, h.distinct, max_log);
  const size_t desc = write_fse_description(dst, capacity, norm);
  if (desc == 0) return 0;
  FseEncodeTable table;
  build_fse_encode_table(table, norm);
  const auto encode = path == CoderPath::bmi2 ? encode_fse_stream_bmi2 : encode_fse_stream;
  const size_t stream = encode(dst + desc, capacity - desc, src, n, table);
  return stream == 0 ? 0 : desc + stream;
}

}  // namespace

size_t compress_fse_payload(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                            unsigned max_log) {
  if (n < 2) return 0;
  uint32_t counts[kFseAlphabetSize];
  const HistogramSummary h = count_bytes(counts, src, n);
  if (h.distinct < 2) return 0;
  return write_fse_payload(dst, capacity, src, n, counts, h, max_log, CoderPath::portable);
}

size_t FSE_compress_counted(void* dst, size_t capacity, const void* src, size_t n,
                            const uint32_t* counts, const HistogramSummary& h, CoderPath path) {
  const uint8_t* const in = static_cast<const uint8_t*>(src);
  uint8_t* const out = static_cast<uint8_t*>(dst);
  if (n < 2) return 0;
  if (h.max_count == n) return 1;       // a run: the caller stores the value
  if (h.max_count == 1) return 0;       // every value at most once
  if (h.max_count < n / 128) return 0;  // too flat to gain
  const size_t size =
      write_fse_payload(out, capacity, in, n, counts, h, kFseMaxTableLogWrite, path);
  return size >= n - 1 ? 0 : size;  // 0 already when it did not fit
}

size_t FSE_compress(void* dst, size_t capacity, const void* src, size_t n) {
  if (n < 2) return 0;
  uint32_t counts[kFseAlphabetSize];
  const HistogramSummary h = count_bytes(counts, static_cast<const uint8_t*>(src), n);
  return FSE_compress_counted(dst, capacity, src, n, counts, h, CoderPath::portable);
}

}  // namespace orlex
