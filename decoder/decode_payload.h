// The decoder block pipeline: block records in, PCM payload and trailing bytes out.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>

#include "common/format/format.h"
#include "common/format/header_record.h"
#include "common/io/byte_stream.h"

namespace orlex {

struct FrameDecoderScratch;

// Decodes the frames of one block: data[0..size) is the block record after its
// length field (checksum, then frames), length the block's PCM length. Writes
// coded_length(length) bytes to pcm. Returns false when the block is damaged
// (a frame that cannot be decoded, or PCM that does not match the checksum); the
// PCM of the frames before a frame that could not be decoded is kept and the rest
// zero-filled. With `used`, a block whose frames all decode sets *used to the
// offset in data where its last frame ends (size, for a record as written).
bool decode_block(const uint8_t* data, uint32_t size, uint32_t length, Mode mode, uint8_t* pcm,
                  FrameDecoderScratch& scratch, uint32_t* used = nullptr);

// Told of every damaged block, from the thread that finds it: (block index, block length).
using CorruptBlockReport = std::function<void(uint32_t block, uint32_t length)>;

// Reads one block record per block of header.data_size from `in` (which stands
// at the first record), writes the decoded PCM to `out` in block order, then
// copies every byte after the last record. A damaged block (a record length out of
// range, a record cut short, a frame that cannot be decoded, a checksum mismatch)
// is reported and written zero-filled as far as it could not be decoded, so every
// block keeps its place; decoding goes on. The blocks after the end of the input
// go out through Writer::write_zeros (a hole in a file). When the data size is not a multiple of
// 4, the 1 to 3 bytes after the last whole pair lead the trailing bytes; a file that
// ends before them damages the last block, and they are zero-filled. Returns true when no block was
// damaged. Throws FileFailure when a read or a write fails.
bool decode_payload(const HeaderRecord& header, uint16_t threads, Reader& in, Writer& out,
                    const CorruptBlockReport& report);

}  // namespace orlex
