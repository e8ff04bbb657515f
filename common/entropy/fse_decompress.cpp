// FSE block coder: decompression of a description and a two-state stream into byte symbols.
// SPDX-License-Identifier: MIT
#include "common/entropy/fse_decompress.h"

#include <cstring>

#include "common/entropy/bitstream.h"
#include "common/entropy/fse.h"
#include "common/entropy/fse_table.h"

namespace orlex {

namespace {

constexpr uintptr_t kInfo = FseDecodeTable::kInfoOffset;

// The shift, symbol and bits of the state kept as address `state`.
inline const FseDecodeTable::Info& info_of(uintptr_t state) {
  return *reinterpret_cast<const FseDecodeTable::Info*>(state + kInfo);
}

inline uint8_t decode_symbol(BitReader& br, uintptr_t& state) {
  const FseDecodeTable::Info& e = info_of(state);
  uint64_t next;
  std::memcpy(&next, reinterpret_cast<const void*>(state), sizeof next);
  state = next + sizeof(uint64_t) * br.read(e.nbits);
  return e.symbol;
}

}  // namespace

size_t decode_fse_stream(uint8_t* dst, size_t capacity, const uint8_t* src, size_t size,
                         const FseDecodeTable& table) {
  BitReader br;
  if (!br.init(src, size)) return kEntropyErrorCorrupt;
  const unsigned table_log = table.table_log;
  // The states are kept as the addresses of their entries of table.next.
  uintptr_t s1 = table.state_address(static_cast<unsigned>(br.read(table_log)));
  br.reload();
  uintptr_t s2 = table.state_address(static_cast<unsigned>(br.read(table_log)));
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
    uint64_t consumed = br.consumed;
    uint64_t bits = br.container << consumed;  // the unread bits, from the top
    // One update: the next state's address is its row's plus 8 bytes a unit of the
    // bits read, taken from the top of bits >> 1 by the row's shift. Each field is a
    // load of its own, and none of them is indexed: the chain from a state to the next
    // is a load, a shift and an add.
    const auto step = [&](uintptr_t& state, uint8_t* out) {
      const uint8_t* const e = reinterpret_cast<const uint8_t*>(state + kInfo);
      uint64_t next;
      std::memcpy(&next, reinterpret_cast<const void*>(state), sizeof next);
      const unsigned shift = e[0], nbits = e[2];
      *out = e[1];
      state = next + sizeof(uint64_t) * ((bits >> 1) >> shift);
      bits <<= nbits;
      return nbits;
    };
    do {
      for (int k = 0; k < 2; ++k) {
        const uint64_t back = consumed >> 3;
        const uint64_t next = load_le64(ptr - back);
        const uint64_t used = step(s1, dst + op) + step(s2, dst + op + 1);
        ptr -= back;
        consumed = consumed - back * 8 + used;
        bits = next << consumed;
        op += 2;
      }
    } while (op + 4 <= capacity && ptr - br.start >= 8);
    br.ptr = ptr;
    br.container = load_le64(ptr);
    br.consumed = static_cast<unsigned>(consumed);
    br.reload();
  }
  // Near the start: after each update, check whether it ran past the start; the
  // other state's symbol is then the last one.
  for (;;) {
    if (op >= capacity) return kEntropyErrorTooSmall;
    dst[op++] = decode_symbol(br, s1);
    br.reload();
    if (br.overflowed()) {
      if (op >= capacity) return kEntropyErrorTooSmall;
      dst[op++] = info_of(s2).symbol;
      break;
    }
    if (op >= capacity) return kEntropyErrorTooSmall;
    dst[op++] = decode_symbol(br, s2);
    br.reload();
    if (br.overflowed()) {
      if (op >= capacity) return kEntropyErrorTooSmall;
      dst[op++] = info_of(s1).symbol;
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
  FseDecodeTable table;
  build_fse_decode_table(table, norm);
  return decode_fse_stream(dst, capacity, src + desc, size - desc, table);
}

size_t FSE_decompress(void* dst, size_t capacity, const void* src, size_t size) {
  return decompress_fse_payload(static_cast<uint8_t*>(dst), capacity,
                                static_cast<const uint8_t*>(src), size, kFseMaxTableLogRead);
}

}  // namespace orlex
