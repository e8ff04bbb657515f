// The encoder block pipeline: PCM payload in, block records and trailing bytes out.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "common/codec/output_cursor.h"
#include "common/format/format.h"
#include "common/format/header_record.h"
#include "common/io/byte_stream.h"

namespace orlex {

struct FrameEncoderScratch;

// Codes one block: input[0..length) is the block's PCM, `out` a slot's output
// buffer of at least record_capacity() bytes. Leaves the complete block record
// (length, checksum, frames) in out.data[0..out.cursor). Only whole sample pairs
// are coded, and the checksum covers exactly those bytes.
void encode_block(const uint8_t* input, uint32_t length, Mode mode, OutputCursor& out,
                  FrameEncoderScratch& scratch);

// Output buffer size of a slot: the largest record plus the room a section
// needs while it is written.
uint32_t record_capacity();

// Reads header.data_size PCM bytes from `in` (which stands at the first one),
// writes their block records to `out`, then copies everything after the payload:
// first the 1 to 3 bytes of an incomplete last sample pair, then every trailing
// byte. Blocks are coded on `threads` worker threads; the output is the same for
// every thread count. Throws FileFailure when the input ends early or a write fails.
void encode_payload(const HeaderRecord& header, uint16_t threads, Reader& in, Writer& out);

}  // namespace orlex
