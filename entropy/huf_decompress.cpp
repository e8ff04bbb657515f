// Huffman block coder: decompression of a tree description and four streams.
#include <algorithm>
#include <cstring>

#include "../common/bytes.h"
#include "bitstream.h"
#include "huf.h"
#include "huf_table.h"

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
  while (op < end) {
    br.reload();
    if (br.consumed >= 64) return false;  // symbols left, bits gone
    decode_one(br, op, table, max_bits);
  }
  br.reload();
  return br.finished_exactly();
}

// One stream's reader state, held in locals so that the byte stores of the
// output cannot alias it.
struct FastStream {
  const uint8_t* ptr;
  uint64_t container;
  unsigned consumed;
  uint8_t* op;
};

template <unsigned kMaxBits>
inline void decode_step(FastStream& s, unsigned i, const uint16_t* table) {
  const uint16_t e = table[(s.container << s.consumed) >> (64 - kMaxBits)];
  s.op[i] = static_cast<uint8_t>(e);
  s.consumed += e >> 8;
}

inline void reload_run(FastStream& s) {
  s.ptr -= s.consumed >> 3;
  s.consumed &= 7;
  s.container = load_le64(s.ptr);
}

// Rounds of decoding that keep a stream's container at least 8 bytes above its
// start (a round moves it down by at most 7 bytes).
inline size_t safe_rounds(const FastStream& s, const uint8_t* start) {
  const size_t room = static_cast<size_t>(s.ptr - start);
  return room < 8 ? 0 : (room - 8) / 8 + 1;
}

// Decodes the four streams together while each has at least 8 bytes before its
// container and stream 4 (the shortest) has room for kPerReload more symbols;
// kPerReload codes of kMaxBits each fit the 57 bits a reload leaves.
template <unsigned kMaxBits>
void decode_four_fast(BitReader* br, uint8_t** op, uint8_t* const end4, const uint16_t* table) {
  constexpr unsigned kPerReload = kMaxBits <= 11 ? 5 : 4;
  static_assert(kPerReload * kMaxBits <= 57);
  // Named locals, not an array: they stay in registers.
  FastStream s0 = {br[0].ptr, br[0].container, br[0].consumed, op[0]};
  FastStream s1 = {br[1].ptr, br[1].container, br[1].consumed, op[1]};
  FastStream s2 = {br[2].ptr, br[2].container, br[2].consumed, op[2]};
  FastStream s3 = {br[3].ptr, br[3].container, br[3].consumed, op[3]};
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
  const FastStream* const all[4] = {&s0, &s1, &s2, &s3};
  for (int k = 0; k < 4; ++k) {
    br[k].ptr = all[k]->ptr;
    br[k].container = all[k]->container;
    br[k].consumed = all[k]->consumed;
    op[k] = all[k]->op;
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

size_t HUF_decompress(void* dst, size_t n, const void* src, size_t size) {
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
  decode_four_streams(br, op, end[3], t, mb);
  for (int k = 0; k < 4; ++k)
    if (!finish_stream(br[k], op[k], end[k], t, mb)) return kEntropyErrorCorrupt;
  return n;
}

}  // namespace orlex
