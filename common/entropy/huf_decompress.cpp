// Huffman block coder: decompression of a tree description and four streams.
// SPDX-License-Identifier: MIT
#include "common/entropy/huf_decompress.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "common/entropy/bitstream.h"
#include "common/entropy/huf.h"
#include "common/entropy/huf_double_table.h"
#include "common/entropy/huf_table.h"
#include "common/entropy/huf_table_choice.h"
#include "common/format/bytes.h"

namespace orlex {

namespace {

inline void decode_one(BitReader& br, uint8_t*& op, const uint16_t* table, unsigned max_bits) {
  const uint16_t e = table[br.peek_nonzero(max_bits)];
  *op++ = static_cast<uint8_t>(e);
  br.skip(e >> 8);
}

// Decodes the rest of one stream one symbol at a time, up to its start; the stream
// must end exactly at its first bit.
bool finish_stream(BitReader& br, uint8_t* op, uint8_t* const end, const uint16_t* table,
                   unsigned max_bits) {
  // Symbols a full container certainly holds: the stream arrives here with 1..8 bits
  // of its container consumed (after init or a fast loop) and reload_fast leaves
  // 0..7, so only 56 bits are certainly left to read.
  const unsigned per_reload = 56 / max_bits;
  while (static_cast<size_t>(end - op) >= per_reload && br.ptr - br.start >= 8) {
    for (unsigned i = 0; i < per_reload; ++i) decode_one(br, op, table, max_bits);
    br.reload_fast();
  }
  while (op < end) {
    br.reload();
    if (br.consumed >= 64) return false;  // symbols left, bits gone
    decode_one(br, op, table, max_bits);
  }
  br.reload();
  return br.finished_exactly();
}

// One stream's reader state in the fast loops, held in locals so that the byte
// stores of the output cannot alias it. `bits` holds the container's unread bits
// left-aligned, and a marker bit just below them: the number of bits consumed
// from the container is then ctz(bits) + 1, with no counter to keep per symbol.
// A reload leaves 1..8 bits consumed, so at least 56 bits to read and room for
// the marker.
struct FastStream {
  const uint8_t* ptr;
  uint8_t* op;
  uint64_t bits;
};

inline uint64_t marked_bits(uint64_t container, unsigned consumed) {
  return (container << consumed) | uint64_t{1} << (consumed - 1);  // consumed in 1..8
}

inline unsigned consumed_bits(const FastStream& s) {
  return static_cast<unsigned>(std::countr_zero(s.bits)) + 1;
}

// Requires br.consumed >= 1 (true after init and after any symbol).
inline FastStream to_fast(const BitReader& br, uint8_t* op) {
  return {br.ptr, op, marked_bits(br.container, br.consumed)};
}

inline void from_fast(const FastStream& s, BitReader& br, uint8_t*& op) {
  br.ptr = s.ptr;
  br.container = load_le64(s.ptr);
  br.consumed = consumed_bits(s);
  op = s.op;
}

inline void reload_run(FastStream& s) {
  const unsigned consumed = consumed_bits(s);
  s.ptr -= (consumed - 1) >> 3;
  s.bits = marked_bits(load_le64(s.ptr), ((consumed - 1) & 7) + 1);
}

// Rounds of decoding that keep a stream's container at least 8 bytes above its
// start (a round moves it down by at most 7 bytes).
inline size_t safe_rounds(const FastStream& s, const uint8_t* start) {
  const size_t room = static_cast<size_t>(s.ptr - start);
  return room < 8 ? 0 : (room - 8) / 8 + 1;
}

// A decoding table as the fast loop uses it: its entry, the lookups of a round (codes
// of at most kBits bits each: a round must fit the 56 bits a reload leaves), the
// output bytes a round may store, whether the four streams advance alike (then
// stream 4, the shortest, is the first without room), and one lookup.
template <unsigned kMaxBits>
struct SingleSymbolLookup {
  using Entry = uint16_t;  // symbol | nbits << 8, little-endian
  static constexpr unsigned kBits = kMaxBits;
  static constexpr unsigned kSteps = kMaxBits <= 11 ? 5 : 4;
  static constexpr unsigned kRoundBytes = kSteps;
  static constexpr bool kStreamsAlike = true;
  // The dependency chain per symbol is shift, table load, shift: the code length
  // is loaded as its own byte so that no extraction lengthens it.
  static void step(FastStream& s, unsigned j, const Entry* table) {
    const uint8_t* const e = reinterpret_cast<const uint8_t*>(table + (s.bits >> (64 - kBits)));
    s.op[j] = e[0];
    s.bits <<= e[1];
  }
  static void end_round(FastStream& s) { s.op += kSteps; }
};

template <unsigned kMaxBits>
struct DoubleSymbolLookup {
  using Entry = uint32_t;  // symbol 1, symbol 2, bits, count (huf_double_table.h)
  static constexpr unsigned kBits = kMaxBits;
  static constexpr unsigned kSteps = 56 / kMaxBits > 8 ? 8 : 56 / kMaxBits;
  static constexpr unsigned kRoundBytes = 2 * kSteps;  // a lookup stores two bytes
  static constexpr bool kStreamsAlike = false;
  static void step(FastStream& s, unsigned, const Entry* table) {
    const uint8_t* const e = reinterpret_cast<const uint8_t*>(table + (s.bits >> (64 - kBits)));
    std::memcpy(s.op, e, 2);  // the second byte is junk when the entry holds one symbol
    s.op += e[3];
    s.bits <<= e[2];
  }
  static void end_round(FastStream&) {}
};

inline size_t room_rounds(const FastStream& s, const uint8_t* end, unsigned per_round) {
  return static_cast<size_t>(end - s.op) / per_round;
}

// Decodes the four streams together while each has at least 8 bytes before its
// container and room in its own part of the output, op[k]..end[k], for a round.
template <class Lookup>
void decode_four_fast(BitReader* br, uint8_t** op, uint8_t* const* end,
                      const typename Lookup::Entry* table) {
  static_assert(Lookup::kSteps * Lookup::kBits <= 56);
  // Streams that start within 8 bytes of their first byte are left to the tail.
  for (int k = 0; k < 4; ++k)
    if (br[k].ptr - br[k].start < 8) return;
  // Named locals, not an array: they stay in registers.
  FastStream s0 = to_fast(br[0], op[0]), s1 = to_fast(br[1], op[1]);
  FastStream s2 = to_fast(br[2], op[2]), s3 = to_fast(br[3], op[3]);
  for (;;) {
    size_t rounds = room_rounds(s3, end[3], Lookup::kRoundBytes);
    if constexpr (!Lookup::kStreamsAlike) {
      rounds = std::min(rounds, room_rounds(s0, end[0], Lookup::kRoundBytes));
      rounds = std::min(rounds, room_rounds(s1, end[1], Lookup::kRoundBytes));
      rounds = std::min(rounds, room_rounds(s2, end[2], Lookup::kRoundBytes));
    }
    rounds = std::min(rounds, safe_rounds(s0, br[0].start));
    rounds = std::min(rounds, safe_rounds(s1, br[1].start));
    rounds = std::min(rounds, safe_rounds(s2, br[2].start));
    rounds = std::min(rounds, safe_rounds(s3, br[3].start));
    if (rounds == 0) break;
    for (size_t i = 0; i < rounds; ++i) {
      // Lookup by lookup across the streams: four independent dependency chains.
#pragma GCC unroll 8
      for (unsigned j = 0; j < Lookup::kSteps; ++j) {
        Lookup::step(s0, j, table);
        Lookup::step(s1, j, table);
        Lookup::step(s2, j, table);
        Lookup::step(s3, j, table);
      }
      Lookup::end_round(s0);
      Lookup::end_round(s1);
      Lookup::end_round(s2);
      Lookup::end_round(s3);
      reload_run(s0);
      reload_run(s1);
      reload_run(s2);
      reload_run(s3);
    }
  }
  from_fast(s0, br[0], op[0]);
  from_fast(s1, br[1], op[1]);
  from_fast(s2, br[2], op[2]);
  from_fast(s3, br[3], op[3]);
}

// decode_four_fast with the code length as a constant: one instance per longest
// code length 1..kHufMaxBitsRead, chosen at run time.
template <template <unsigned> class Lookup, size_t... kBits>
constexpr auto fast_loops(std::index_sequence<kBits...>) {
  return std::array{&decode_four_fast<Lookup<kBits + 1>>...};
}

template <template <unsigned> class Lookup>
void decode_four_streams(BitReader* br, uint8_t** op, uint8_t* const* end,
                         const typename Lookup<1>::Entry* table, unsigned max_bits) {
  static constexpr auto loops = fast_loops<Lookup>(std::make_index_sequence<kHufMaxBitsRead>{});
  loops[max_bits - 1](br, op, end, table);
}

}  // namespace

size_t decompress_huf_payload(void* dst, size_t n, const void* src, size_t size,
                              HufTablePath path) {
  uint8_t* const out = static_cast<uint8_t*>(dst);
  const uint8_t* const in = static_cast<const uint8_t*>(src);
  if (size == n) {
    if (n) std::memcpy(out, in, n);
    return n;
  }
  if (size == 1) {
    std::memset(out, in[0], n);
    return n;
  }
  if (size == 0) return kEntropyErrorCorrupt;
  HufDecodeTable table;
  const size_t desc = read_tree_description(table, in, size);
  if (HUF_isError(desc)) return desc;
  if (size - desc < kHufJumpTableSize) return kEntropyErrorCorrupt;
  const uint8_t* const jump = in + desc;
  const size_t total = size - desc - kHufJumpTableSize;
  const size_t s1 = load_le16(jump), s2 = load_le16(jump + 2), s3 = load_le16(jump + 4);
  if (s1 + s2 + s3 >= total) return kEntropyErrorCorrupt;  // stream 4 needs a byte
  const size_t segment = (n + 3) / 4;
  if (3 * segment > n) return kEntropyErrorCorrupt;
  const uint8_t* const streams = jump + kHufJumpTableSize;
  BitReader br[4];
  if (!br[0].init(streams, s1) || !br[1].init(streams + s1, s2) ||
      !br[2].init(streams + s1 + s2, s3) ||
      !br[3].init(streams + s1 + s2 + s3, total - s1 - s2 - s3))
    return kEntropyErrorCorrupt;
  uint8_t* op[4] = {out, out + segment, out + 2 * segment, out + 3 * segment};
  uint8_t* const end[4] = {out + segment, out + 2 * segment, out + 3 * segment, out + n};
  const uint16_t* const t = table.entry;
  const unsigned mb = table.max_bits;  // 1..kHufMaxBitsRead
  // The double-symbol table pays when its lookups yield enough symbols to cover
  // their higher cost and the building.
  const bool use_double = path == HufTablePath::double_symbol ||
                          (path == HufTablePath::automatic && double_table_pays(table, n));
  if (use_double) {
    uint32_t t2[1u << kHufMaxBitsRead];
    build_double_table(t2, t, mb);
    decode_four_streams<DoubleSymbolLookup>(br, op, end, t2, mb);
  } else {
    decode_four_streams<SingleSymbolLookup>(br, op, end, t, mb);
  }
  for (int k = 0; k < 4; ++k)
    if (!finish_stream(br[k], op[k], end[k], t, mb)) return kEntropyErrorCorrupt;
  return n;
}

size_t HUF_decompress(void* dst, size_t n, const void* src, size_t size) {
  return decompress_huf_payload(dst, n, src, size, HufTablePath::automatic);
}

}  // namespace orlex
