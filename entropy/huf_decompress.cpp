// Huffman block coder: decompression of a tree description and four streams.
#include <algorithm>
#include <bit>
#include <cstring>

#include "common/format/bytes.h"
#include "entropy/bitstream.h"
#include "entropy/huf.h"
#include "entropy/huf_table.h"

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

// The dependency chain per symbol is shift, table load, shift: the code length
// is loaded as its own byte so that no extraction lengthens it.
template <unsigned kMaxBits>
inline void decode_step(FastStream& s, unsigned i, const uint16_t* table) {
  const uint8_t* const e = reinterpret_cast<const uint8_t*>(table + (s.bits >> (64 - kMaxBits)));
  s.op[i] = e[0];  // entries are symbol | nbits << 8, little-endian
  s.bits <<= e[1];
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

// Decodes the four streams together while each has at least 8 bytes before its
// container and stream 4 (the shortest) has room for kPerReload more symbols;
// kPerReload codes of kMaxBits each fit the 56 bits a reload leaves.
template <unsigned kMaxBits>
void decode_four_fast(BitReader* br, uint8_t** op, uint8_t* const end4, const uint16_t* table) {
  constexpr unsigned kPerReload = kMaxBits <= 11 ? 5 : 4;
  static_assert(kPerReload * kMaxBits <= 56);
  // Streams that start within 8 bytes of their first byte are left to the tail.
  for (int k = 0; k < 4; ++k)
    if (br[k].ptr - br[k].start < 8) return;
  // Named locals, not an array: they stay in registers.
  FastStream s0 = to_fast(br[0], op[0]), s1 = to_fast(br[1], op[1]);
  FastStream s2 = to_fast(br[2], op[2]), s3 = to_fast(br[3], op[3]);
  for (;;) {
    size_t rounds = static_cast<size_t>(end4 - s3.op) / kPerReload;
    rounds = std::min(rounds, safe_rounds(s0, br[0].start));
    rounds = std::min(rounds, safe_rounds(s1, br[1].start));
    rounds = std::min(rounds, safe_rounds(s2, br[2].start));
    rounds = std::min(rounds, safe_rounds(s3, br[3].start));
    if (rounds == 0) break;
    for (size_t i = 0; i < rounds; ++i) {
      // Symbol by symbol across the streams: four independent dependency chains.
#pragma GCC unroll 8
      for (unsigned j = 0; j < kPerReload; ++j) {
        decode_step<kMaxBits>(s0, j, table);
        decode_step<kMaxBits>(s1, j, table);
        decode_step<kMaxBits>(s2, j, table);
        decode_step<kMaxBits>(s3, j, table);
      }
      s0.op += kPerReload;
      s1.op += kPerReload;
      s2.op += kPerReload;
      s3.op += kPerReload;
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

// Double-symbol table: each entry of max_bits bits holds the first code's symbol
// and, when the next code also lies wholly within those bits, the second one.
// Entry bytes: symbol 1, symbol 2, bits of both codes (or of the first), count.
// Expected symbols a double-table lookup yields: 1 + the chance, under the code's
// own distribution (a code of l bits has probability 2^-l), that the second code
// fits behind the first.
double symbols_per_lookup(const uint16_t* t1, unsigned max_bits) {
  // Walk the table a code at a time: a code of l bits spans 2^(max_bits - l) entries.
  uint32_t entries[kHufMaxBitsRead + 1] = {};
  for (unsigned v = 0; v < (1u << max_bits);) {
    const unsigned l = t1[v] >> 8;
    entries[l] += 1u << (max_bits - l);
    v += 1u << (max_bits - l);
  }
  double p[kHufMaxBitsRead + 1];  // probability of each code length
  for (unsigned l = 0; l <= kHufMaxBitsRead; ++l)
    p[l] = static_cast<double>(entries[l]) / static_cast<double>(1u << max_bits);
  double within[kHufMaxBitsRead + 1] = {};  // P(length <= r)
  for (unsigned r = 1; r <= kHufMaxBitsRead; ++r) within[r] = within[r - 1] + p[r];
  double pair = 0;
  for (unsigned l = 1; l < max_bits; ++l) pair += p[l] * within[max_bits - l];
  return 1 + pair;
}

template <unsigned kMaxBits>
inline void decode_step2(FastStream& s, const uint32_t* t2) {
  const uint8_t* const e = reinterpret_cast<const uint8_t*>(t2 + (s.bits >> (64 - kMaxBits)));
  std::memcpy(s.op, e, 2);  // the second byte is junk when the entry holds one symbol
  s.op += e[3];
  s.bits <<= e[2];
}

inline size_t room_rounds(const FastStream& s, const uint8_t* end, unsigned per_round) {
  return static_cast<size_t>(end - s.op) / per_round;
}

// As decode_four_fast with the double-symbol table. A lookup reads at most
// kMaxBits bits and writes two bytes, so a round of kSteps lookups needs 2 * kSteps
// bytes of room in the stream's own part of the output.
template <unsigned kMaxBits>
void decode_four_double(BitReader* br, uint8_t** op, uint8_t* const* end, const uint32_t* t2) {
  constexpr unsigned kSteps = 56 / kMaxBits > 8 ? 8 : 56 / kMaxBits;
  // Streams that start within 8 bytes of their first byte are left to the tail.
  for (int k = 0; k < 4; ++k)
    if (br[k].ptr - br[k].start < 8) return;
  FastStream s0 = to_fast(br[0], op[0]), s1 = to_fast(br[1], op[1]);
  FastStream s2 = to_fast(br[2], op[2]), s3 = to_fast(br[3], op[3]);
  for (;;) {
    size_t rounds = room_rounds(s0, end[0], 2 * kSteps);
    rounds = std::min(rounds, room_rounds(s1, end[1], 2 * kSteps));
    rounds = std::min(rounds, room_rounds(s2, end[2], 2 * kSteps));
    rounds = std::min(rounds, room_rounds(s3, end[3], 2 * kSteps));
    rounds = std::min(rounds, safe_rounds(s0, br[0].start));
    rounds = std::min(rounds, safe_rounds(s1, br[1].start));
    rounds = std::min(rounds, safe_rounds(s2, br[2].start));
    rounds = std::min(rounds, safe_rounds(s3, br[3].start));
    if (rounds == 0) break;
    for (size_t i = 0; i < rounds; ++i) {
#pragma GCC unroll 8
      for (unsigned j = 0; j < kSteps; ++j) {
        decode_step2<kMaxBits>(s0, t2);
        decode_step2<kMaxBits>(s1, t2);
        decode_step2<kMaxBits>(s2, t2);
        decode_step2<kMaxBits>(s3, t2);
      }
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

void decode_four_streams_double(BitReader* br, uint8_t** op, uint8_t* const* end,
                                const uint32_t* t2, unsigned max_bits) {
  switch (max_bits) {
    case 1:
      return decode_four_double<1>(br, op, end, t2);
    case 2:
      return decode_four_double<2>(br, op, end, t2);
    case 3:
      return decode_four_double<3>(br, op, end, t2);
    case 4:
      return decode_four_double<4>(br, op, end, t2);
    case 5:
      return decode_four_double<5>(br, op, end, t2);
    case 6:
      return decode_four_double<6>(br, op, end, t2);
    case 7:
      return decode_four_double<7>(br, op, end, t2);
    case 8:
      return decode_four_double<8>(br, op, end, t2);
    case 9:
      return decode_four_double<9>(br, op, end, t2);
    case 10:
      return decode_four_double<10>(br, op, end, t2);
    case 11:
      return decode_four_double<11>(br, op, end, t2);
    default:
      return decode_four_double<12>(br, op, end, t2);
  }
}

void decode_four_streams(BitReader* br, uint8_t** op, uint8_t* const end4, const uint16_t* table,
                         unsigned max_bits) {
  switch (max_bits) {
    case 1:
      return decode_four_fast<1>(br, op, end4, table);
    case 2:
      return decode_four_fast<2>(br, op, end4, table);
    case 3:
      return decode_four_fast<3>(br, op, end4, table);
    case 4:
      return decode_four_fast<4>(br, op, end4, table);
    case 5:
      return decode_four_fast<5>(br, op, end4, table);
    case 6:
      return decode_four_fast<6>(br, op, end4, table);
    case 7:
      return decode_four_fast<7>(br, op, end4, table);
    case 8:
      return decode_four_fast<8>(br, op, end4, table);
    case 9:
      return decode_four_fast<9>(br, op, end4, table);
    case 10:
      return decode_four_fast<10>(br, op, end4, table);
    case 11:
      return decode_four_fast<11>(br, op, end4, table);
    default:
      return decode_four_fast<12>(br, op, end4, table);
  }
}

}  // namespace

// Entry by entry: decode the first code of the index, then the second if it lies
// wholly within the index's bits. The reference for build_double_table.
void build_double_table_reference(uint32_t* t2, const uint16_t* t1, unsigned max_bits) {
  const unsigned size = 1u << max_bits, mask = size - 1;
  for (unsigned v = 0; v < size; ++v) {
    const unsigned e1 = t1[v], l1 = e1 >> 8;
    const unsigned e2 = t1[(v << l1) & mask], l2 = e2 >> 8;
    const bool two = l1 + l2 <= max_bits;
    t2[v] = (e1 & 0xFF) | (two ? (e2 & 0xFF) << 8 : 0) | (two ? l1 + l2 : l1) << 16 |
            (two ? 2u : 1u) << 24;
  }
}

// Fills count entries from p with v, four entries a store where it can.
static inline void fill_entries(uint32_t* p, unsigned count, uint32_t v) {
  const uint64_t two = uint64_t{v} | uint64_t{v} << 32;
  unsigned i = 0;
  for (; i + 4 <= count; i += 4) {
    std::memcpy(p + i, &two, sizeof two);
    std::memcpy(p + i + 2, &two, sizeof two);
  }
  for (; i < count; ++i) p[i] = v;
}

void build_double_table(uint32_t* t2, const uint16_t* t1, unsigned max_bits) {
  const unsigned size = 1u << max_bits;
  // The codes in code order (longest first), from the spans of the single table.
  struct Code {
    uint16_t pos;  // first entry of the code in the single table
    uint8_t symbol, nbits;
  };
  Code codes[256];
  unsigned count = 0;
  for (unsigned v = 0; v < size;) {
    const unsigned e = t1[v];
    codes[count++] = {static_cast<uint16_t>(v), static_cast<uint8_t>(e),
                      static_cast<uint8_t>(e >> 8)};
    v += 1u << (max_bits - (e >> 8));
  }
  // first_fit[r]: the first code of at most r bits (codes get shorter along the list).
  unsigned first_fit[kHufMaxBitsRead + 1];
  for (unsigned r = max_bits + 1, j = 0; r-- > 0;) {
    while (j < count && codes[j].nbits > r) ++j;
    first_fit[r] = j;
  }
  // Span of each first code (l1 bits, 2^rest entries): entry u continues with the
  // bits u << l1, so a second code at single-table entry pos of l2 <= rest bits
  // fills 2^(rest - l2) entries from pos >> l1; the longer codes, which lie before
  // it, leave their entries with the first symbol alone.
  for (unsigned i = 0; i < count; ++i) {
    const unsigned l1 = codes[i].nbits, rest = max_bits - l1;
    uint32_t* const out = t2 + codes[i].pos;
    const uint32_t one = codes[i].symbol | l1 << 16 | 1u << 24;
    const uint32_t two = codes[i].symbol | 2u << 24;
    const unsigned j0 = first_fit[rest];
    fill_entries(out, j0 < count ? codes[j0].pos >> l1 : 1u << rest, one);
    for (unsigned j = j0; j < count; ++j) {
      const unsigned l2 = codes[j].nbits;
      fill_entries(out + (codes[j].pos >> l1), 1u << (rest - l2),
                   two | uint32_t{codes[j].symbol} << 8 | (l1 + l2) << 16);
    }
  }
}

// Costs in units of one single-table lookup (measured on residual-like planes): a
// double-table lookup, which yields 1 or 2 symbols, and building one entry of it.
constexpr double kDoubleLookupCost = 1.4;
constexpr double kDoubleBuildCost = 0.25;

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
  const unsigned mb = table.max_bits;
  // The double-symbol table pays when its lookups yield enough symbols to cover
  // their higher cost and the building; a lookup yields two symbols at most, which
  // rules it out on short planes without the estimate.
  bool use_double = path == HufTablePath::double_symbol;
  const double n_d = static_cast<double>(n), build = kDoubleBuildCost * (1u << mb);
  if (path == HufTablePath::automatic && n_d * (1.0 - kDoubleLookupCost / 2) > build) {
    const double per_lookup = symbols_per_lookup(t, mb);
    use_double = n_d * (1.0 - kDoubleLookupCost / per_lookup) > build;
  }
  if (use_double) {
    uint32_t t2[1u << kHufMaxBitsRead];
    build_double_table(t2, t, mb);
    decode_four_streams_double(br, op, end, t2, mb);
  } else {
    decode_four_streams(br, op, end[3], t, mb);
  }
  for (int k = 0; k < 4; ++k)
    if (!finish_stream(br[k], op[k], end[k], t, mb)) return kEntropyErrorCorrupt;
  return n;
}

size_t HUF_decompress(void* dst, size_t n, const void* src, size_t size) {
  return decompress_huf_payload(dst, n, src, size, HufTablePath::automatic);
}

}  // namespace orlex
