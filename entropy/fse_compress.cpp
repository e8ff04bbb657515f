// FSE block coder: compression of byte symbols into a description and a two-state stream.
// SPDX-License-Identifier: MIT
#include "entropy/fse_compress.h"

#include <cstring>

#include "entropy/bitstream.h"
#include "entropy/fse.h"
#include "entropy/fse_table.h"
#include "entropy/histogram.h"

namespace orlex {

namespace {

// Encodes one symbol from encoder state x (in [table size, 2 * table size)).
inline void encode_symbol(BitWriter& w, uint32_t& x, const FseEncodeTable& t, uint8_t s) {
  const FseEncodeTable::Symbol& sym = t.symbol[s];
  const unsigned nbits = (x + sym.delta_bits) >> 16;  // wraps in uint32_t by design
  w.add_masked(x, nbits);
  x = t.next_state[static_cast<int32_t>(x >> nbits) + sym.find_state];
}

}  // namespace

// The decoder emits s[0], s[2], ... from State1 and s[1], s[3], ... from State2,
// updating each state after its symbol, and stops when an update runs past the
// start of the stream: it then emits the other state's symbol. So the encoder,
// going backward, starts the state of s[n-1] in any state of that symbol (it is
// never updated) and the state of s[n-2] in a state that reads at least one bit
// (its update is the one that runs past the start); nothing is written for either.
size_t encode_fse_stream(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                         const FseEncodeTable& table) {
  BitWriter w(dst, capacity);
  uint32_t x1, x2;  // State1 (even positions), State2 (odd positions)
  if ((n - 1) % 2 == 0) {
    x1 = table.symbol[src[n - 1]].first_state;
    x2 = table.symbol[src[n - 2]].first_state;
  } else {
    x2 = table.symbol[src[n - 1]].first_state;
    x1 = table.symbol[src[n - 2]].first_state;
  }
  ptrdiff_t i = static_cast<ptrdiff_t>(n) - 3;
  if (i >= 0 && (i & 1) == 0) {
    encode_symbol(w, x1, table, src[i]);
    --i;
  }
  // Now i is odd (or -1): pairs (State2 at i, State1 at i - 1); at most 4 * 11 bits a flush.
  for (; i >= 3; i -= 4) {
    encode_symbol(w, x2, table, src[i]);
    encode_symbol(w, x1, table, src[i - 1]);
    encode_symbol(w, x2, table, src[i - 2]);
    encode_symbol(w, x1, table, src[i - 3]);
    w.flush();
  }
  if (i >= 1) {
    encode_symbol(w, x2, table, src[i]);
    encode_symbol(w, x1, table, src[i - 1]);
    w.flush();
  }
  // State1 is read first, so it is written last.
  const unsigned table_log = table.table_log;
  w.add_masked(x2, table_log);
  w.flush();
  w.add_masked(x1, table_log);
  return w.close();
}

namespace {

// Description and stream of src[0..n) from its histogram; 0 when they do not fit.
size_t write_fse_payload(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                         const uint32_t* counts, const HistogramSummary& h, unsigned max_log) {
  FseNorm norm;
  choose_and_normalize(norm, counts, h.max_symbol, n, h.distinct, max_log);
  const size_t desc = write_fse_description(dst, capacity, norm);
  if (desc == 0) return 0;
  FseEncodeTable table;
  build_fse_encode_table(table, norm);
  const size_t stream = encode_fse_stream(dst + desc, capacity - desc, src, n, table);
  return stream == 0 ? 0 : desc + stream;
}

}  // namespace

size_t compress_fse_payload(uint8_t* dst, size_t capacity, const uint8_t* src, size_t n,
                            unsigned max_log) {
  if (n < 2) return 0;
  uint32_t counts[kFseAlphabetSize];
  const HistogramSummary h = count_bytes(counts, src, n);
  if (h.distinct < 2) return 0;
  return write_fse_payload(dst, capacity, src, n, counts, h, max_log);
}

size_t FSE_compress(void* dst, size_t capacity, const void* src, size_t n) {
  const uint8_t* const in = static_cast<const uint8_t*>(src);
  uint8_t* const out = static_cast<uint8_t*>(dst);
  if (n < 2) return 0;
  uint32_t counts[kFseAlphabetSize];
  const HistogramSummary h = count_bytes(counts, in, n);
  if (h.max_count == n) return 1;       // a run: the caller stores the value
  if (h.max_count == 1) return 0;       // every value at most once
  if (h.max_count < n / 128) return 0;  // too flat to gain
  const size_t size = write_fse_payload(out, capacity, in, n, counts, h, kFseMaxTableLogWrite);
  return size >= n - 1 ? 0 : size;  // 0 already when it did not fit
}

}  // namespace orlex
