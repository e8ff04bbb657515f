// Huffman block coder: decompression of a tree description and four streams.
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
  // Four symbols of at most 12 bits a stream between reloads; stream 4 is the
  // shortest, so its room bounds the others'.
  while (end[3] - op[3] >= 4 && br[0].ptr - br[0].start >= 8 && br[1].ptr - br[1].start >= 8 &&
         br[2].ptr - br[2].start >= 8 && br[3].ptr - br[3].start >= 8) {
    for (int i = 0; i < 4; ++i) {
      decode_one(br[0], op[0], t, mb);
      decode_one(br[1], op[1], t, mb);
      decode_one(br[2], op[2], t, mb);
      decode_one(br[3], op[3], t, mb);
    }
    br[0].reload_fast();
    br[1].reload_fast();
    br[2].reload_fast();
    br[3].reload_fast();
  }
  for (int k = 0; k < 4; ++k)
    if (!finish_stream(br[k], op[k], end[k], t, mb)) return kEntropyErrorCorrupt;
  return n;
}

}  // namespace orlex
