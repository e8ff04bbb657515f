// Entropy sections: one byte plane stored as an FSE section or a Huffman section.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/codec/output_cursor.h"
#include "common/entropy/histogram.h"

namespace orlex {

// Room a writer needs at the output cursor while it writes one section of an
// n-byte plane (the coder's bound plus the length field). The section it leaves
// behind is never longer than 4 + n bytes.
uint32_t section_write_room(uint32_t n);

// Writers: append one section holding the n bytes of `plane` at out.cursor and
// advance the cursor past it. n is at most kHufMaxInput (common/entropy/huf.h), which
// the largest frame's planes keep. Working memory is on the stack.
//   FSE section:     u32 L; L = 0 raw n bytes, L = 1 one fill byte, L >= 2 FSE payload.
//   Huffman section: u32 L; L = 0 raw n bytes, L >= 1 Huffman payload (L = 1: a run).
void write_fse_section(const uint8_t* plane, uint32_t n, OutputCursor& out);
void write_huf_section(const uint8_t* plane, uint32_t n, OutputCursor& out);

// The same sections from the plane's counts, when the caller has them (counts[0..255]
// and h as count_bytes gives them for the n bytes): the same bytes, one count fewer.
// Both forms take the coders' BMI2 loops where avx2_bmi2_fma_paths_on() (cpu_paths.h).
void write_fse_section(const uint8_t* plane, uint32_t n, const uint32_t* counts,
                       const HistogramSummary& h, OutputCursor& out);
void write_huf_section(const uint8_t* plane, uint32_t n, const uint32_t* counts,
                       const HistogramSummary& h, OutputCursor& out);

// Readers: decode the section at `cursor` inside data[0..size) into dst[0..n)
// and advance the cursor past the section. They never read outside data[0..size)
// and never write outside dst[0..n). They return false when the section is
// damaged: its length runs past `size`, or its payload is malformed or does not
// decode to exactly n bytes; dst and cursor are then unspecified.
bool read_fse_section(uint8_t* dst, uint32_t n, const uint8_t* data, uint32_t size,
                      uint32_t& cursor);
bool read_huf_section(uint8_t* dst, uint32_t n, const uint8_t* data, uint32_t size,
                      uint32_t& cursor);

// Advances the cursor past the section of an n-byte plane at `cursor` (of either kind: its
// length field gives its size) without decoding it. False when it runs past `size`.
bool skip_section(uint32_t n, const uint8_t* data, uint32_t size, uint32_t& cursor);

}  // namespace orlex
