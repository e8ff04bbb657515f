// FSE block coder: decompression of a description and a two-state stream into byte symbols.
// SPDX-License-Identifier: MIT
#include "common/entropy/fse_decompress.h"

#include <cstring>

#include "common/entropy/bitstream.h"
#include "common/entropy/fse.h"
#include "common/entropy/fse_table.h"

namespace orlex {

namespace {

inline uint8_t decode_symbol(BitReader& br, uint32_t& state, const FseDecodeEntry* table) {
  const FseDecodeEntry e = table[state];
  state = e.baseline + static_cast<uint32_t>(br.read(e.nbits()));
  return e.symbol;
}

}  // namespace

size_t decode_fse_stream(uint8_t* dst, size_t capacity, const uint8_t* src, size_t size,
                         const FseDecodeEntry* table, unsigned table_log) {
  BitReader br;
  if (!br.init(src, size)) return kEntropyErrorCorrupt;
  uint32_t s1 = static_cast<uint32_t>(br.read(table_log));
  br.reload();
  uint32_t s2 = static_cast<uint32_t>(br.read(table_log));
  br.reload();
  if (br.overflowed()) return kEntropyErrorCorrupt;  // initial states truncated
  size_t op = 0;
  // Far from the start, the container's next position is loaded at the start of each
  // pair of updates, from the bits read so far, and taken up after the pair: the load
  // does not wait on the pair's bits. At the start of a pair at most 7 + 24 bits of the
  // container are read; the pair's two updates of at most 12 bits each leave it at
  // 55 <= 64 bits; moving down at most 3 bytes a pair, 2 pairs stay within the 8 bytes
  // checked before them.
  if (op + 4 <= capacity && br.ptr - br.start >= 8) {
    const uint8_t* ptr = br.ptr;
    uint64_t container = br.container;
    uint64_t consumed = br.consumed;
    uint64_t x1 = s1, x2 = s2;
    const auto step = [&](uint64_t& x) {
      uint32_t row;  // shift, symbol, baseline from the lowest byte up
      std::memcpy(&row, table + x, sizeof row);
      const uint64_t bits = ((container << consumed) >> 1) >> (row & 63);
      consumed += 63 - (row & 0xFF);
      x = (row >> 16) + bits;
      return static_cast<uint8_t>(row >> 8);
    };
    const auto pair = [&](uint8_t* out) {
      const uint64_t back = consumed >> 3;
      const uint64_t next = load_le64(ptr - back);
      out[0] = step(x1);
      out[1] = step(x2);
      ptr -= back;
      consumed -= back * 8;
      container = next;
    };
    do {
      pair(dst + op);
      pair(dst + op + 2);
      op += 4;
    } while (op + 4 <= capacity && ptr - br.start >= 8);
    br.ptr = ptr;
    br.container = container;
    br.consumed = static_cast<unsigned>(consumed);
    s1 = static_cast<uint32_t>(x1);
    s2 = static_cast<uint32_t>(x2);
    br.reload();
  }
  // Near the start: after each update, check whether it ran past the start; the
  // other state's symbol is then the last one.
  for (;;) {
    if (op >= capacity) return kEntropyErrorTooSmall;
    dst[op++] = decode_symbol(br, s1, table);
    br.reload();
    if (br.overflowed()) {
      if (op >= capacity) return kEntropyErrorTooSmall;
      dst[op++] = table[s2].symbol;
      break;
    }
    if (op >= capacity) return kEntropyErrorTooSmall;
    dst[op++] = decode_symbol(br, s2, table);
    br.reload();
    if (br.overflowed()) {
      if (op >= capacity) return kEntropyErrorTooSmall;
      dst[op++] = table[s1].symbol;
      break;
    }
  }
  return op;
}

size_t decompress_fse_payload(uint8_t* dst, size_t capacity, const uint8_t* src, size_t size,
                              unsigned max_log) {
  FseNorm norm;
  const size_t desc = read_fse_description(norm, src, size, max_log);
  if (FSE_isError(desc)) return desc;
  if (desc >= size) return kEntropyErrorCorrupt;  // no stream
  FseDecodeEntry table[kFseMaxTableSize];
  build_fse_decode_table(table, norm);
  return decode_fse_stream(dst, capacity, src + desc, size - desc, table, norm.table_log);
}

size_t FSE_decompress(void* dst, size_t capacity, const void* src, size_t size) {
  return decompress_fse_payload(static_cast<uint8_t*>(dst), capacity,
                                static_cast<const uint8_t*>(src), size, kFseMaxTableLogRead);
}

}  // namespace orlex
