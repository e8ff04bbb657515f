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

// Decodes `count` frames of the lengths frames[0 .. count) of a block, the first at `cursor` in
// data[0 .. size), as decode_block does, their PCM to pcm[0 ..), and moves cursor past them.
// False at the first damaged frame; `written` is then the PCM bytes of the frames before it
// (whole), else all of them. The frames of one block may so be decoded in parts, each from where
// skip_frame puts its first frame.
bool decode_frames(const uint8_t* data, uint32_t size, const uint32_t* frames, uint32_t count,
                   Mode mode, uint32_t& cursor, uint8_t* pcm, FrameDecoderScratch& scratch,
                   uint32_t& written);

// Told of every damaged block: (block index, block length). Called from the thread that stores
// the blocks, in block order, and after the last block for blocks whose place it disproved.
using CorruptBlockReport = std::function<void(uint32_t block, uint32_t length)>;

// Reads the block records of header.data_size from `in` (which stands at the first record),
// placed as decoder/record_reader.h tells (planned ahead when `in` can read at an offset and
// knows its end, else in order), writes the decoded PCM to `out` in block order, then the
// bytes after the last record. A reported block (see the table there) is written as far as its
// frames decoded and zero-filled after, so every block keeps its place; decoding goes on. Blocks
// without a record go out through Writer::write_zeros (a hole in a file). When the data size is
// not a multiple of 4, the 1 to 3 bytes after the last whole pair lead the trailing bytes; a file
// that ends before them damages the last block, and they are zero-filled. Returns true when no
// block was reported. Throws FileFailure when a read or a write fails.
bool decode_payload(const HeaderRecord& header, uint16_t threads, Reader& in, Writer& out,
                    const CorruptBlockReport& report);

}  // namespace orlex
