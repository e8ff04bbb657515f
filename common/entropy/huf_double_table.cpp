// Double-symbol decoding table of the Huffman decoder: by runs of entries, and entry by entry.
// SPDX-License-Identifier: MIT
#include "common/entropy/huf_double_table.h"

#include <cstring>

#include "common/entropy/huf_table.h"

namespace orlex {

namespace {

// Fills count entries from p with v, four entries a store where it can.
inline void fill_entries(uint32_t* p, unsigned count, uint32_t v) {
  const uint64_t two = uint64_t{v} | uint64_t{v} << 32;
  unsigned i = 0;
  for (; i + 4 <= count; i += 4) {
    std::memcpy(p + i, &two, sizeof two);
    std::memcpy(p + i + 2, &two, sizeof two);
  }
  for (; i < count; ++i) p[i] = v;
}

}  // namespace

// Decode the first code of the index, then the second if it lies wholly within the
// index's bits.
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

}  // namespace orlex
