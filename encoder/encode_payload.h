// The encoder block pipeline: PCM payload in, block records and trailing bytes out.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/codec/output_cursor.h"
#include "common/format/format.h"
#include "common/format/header_record.h"
#include "common/io/byte_stream.h"
#include "common/pipeline/slot_memory.h"

namespace orlex {

struct FrameEncoderScratch;

// Codes one block: input[0..length) is the block's PCM, `out` a slot's output
// buffer of at least record_capacity() bytes. Leaves the complete block record
// (length, checksum, frames) in out.data[0..out.cursor). Only whole sample pairs
// are coded, and the checksum covers exactly those bytes.
// `level` as for encode_frame (scratch.search set when it is above 0).
void encode_block(const uint8_t* input, uint32_t length, Mode mode, OutputCursor& out,
                  FrameEncoderScratch& scratch, int level = 0);

// Output buffer size of a slot: the largest record plus the room a section
// needs while it is written.
uint32_t record_capacity();

// A slot's input buffer (one block, kSlotInputSize bytes), frame scratch and output buffer (its
// record), in one allocation; the search scratch only for the searching levels. In this order
// the scratch and the start of the output, which a record of the fixed levels seldom passes,
// share one 2 MiB page: a slot of huge pages is two pages a process touches (and the kernel
// clears), not three.
inline constexpr uint32_t kSlotInputSize = 2097152;
struct EncoderSlot {
  EncoderSlot(bool searching, bool huge_pages);
  static size_t bytes(bool searching);
  SlotMemory memory;
  SlotCarver carver;
  uint8_t* input;
  FrameEncoderScratch* scratch;
  uint8_t* output;
  uint32_t record_size = 0;
};

// Codes the `length` bytes of PCM in slot.input into its record (output[0 .. record_size)).
void code_slot(EncoderSlot& slot, uint32_t length, Mode mode, int level);

// Reads header.data_size PCM bytes from `in` (which stands at the first one),
// writes their block records to `out`, then the 1 to 3 bytes of an incomplete last
// sample pair; what follows the data is the caller's. Blocks are coded on `threads` worker threads;
// the output is the same for every thread count. Throws FileFailure when the input ends early or a
// write fails. `level`: 0 the fixed choices of the mode, 1 .. kMaxLevel the searching levels
// (encoder/channel_search.h).
void encode_payload(const HeaderRecord& header, uint16_t threads, Reader& in, Writer& out,
                    int level = 0);

// The same for data that runs to the end of `in` (a stream without a data size): blocks are
// read as they come, each known to be whole by the half block read behind it, and cut as
// block_lengths() cuts the size found. Returns that size; FileFailure ORLEX_WAV_TOO_LARGE
// once it passes 0xFFFFFFFF bytes. Memory: the worker slots of a long file.
uint32_t encode_payload_to_end(Mode mode, uint16_t threads, Reader& in, Writer& out, int level = 0);

}  // namespace orlex
