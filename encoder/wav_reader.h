// The encoder's WAV header reader: the chunk list of a WAV file, taken byte for byte or
// rewritten as a plain header.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/format/header_record.h"
#include "common/io/byte_stream.h"

namespace orlex {

// How the reader takes a WAV file.
enum class WavHeaderRule {
  // Only a file that comes back byte for byte: "RIFF", a RIFF size of at least 1 KiB,
  // "WAVE", a 16-byte PCM format chunk of 2 channels and 16 bits first, at most one
  // "LIST" chunk of 1 byte to 64 KiB, then the data chunk, held in full.
  exact,
  // Every 2-channel 16-bit PCM WAV file, whatever its chunks (and RF64 or BW64 with less
  // than 4 GiB of data, WAVE_FORMAT_EXTENSIBLE of PCM, a streamed file without a data
  // size): the samples kept, a plain header written. A file the exact rule takes is taken
  // by it, byte for byte.
  plain,
};

// A chunk the plain header leaves out, and why.
struct DroppedChunk {
  std::string tag;  // the four characters, as they stand in the file
  uint64_t size = 0;
  std::string why;  // "filler", "RF64 sizes", "larger than the 1 MiB kept" ...
};

// What the reader found besides the header record.
struct WavIntake {
  bool plain = false;           // the header record is a plain header, not the file's bytes
  bool data_size_known = true;  // false: the data runs to the end of the input
  int64_t after_data = -1;      // bytes of the input after the data, when known
  std::vector<uint8_t> moved;   // plain: whole chunks (pad bytes added) that go after the data
  std::vector<DroppedChunk> dropped;  // plain: the chunks not kept
  // Bytes past the data chunk's header that the reader took from the input already (a
  // stream whose data size is 0 is read ahead to see whether its data follows): they
  // come before what the input still holds.
  std::vector<uint8_t> read_ahead;
};

// Reads the WAV header from the start of `in`, leaving `in` at the first PCM byte (after
// `read_ahead`), and fills `header` (the mode is left as it is). A file the rule does not
// take throws FileFailure with the status of the first fault and a FailureDetail that
// names what was found (the tag, the format, the size) and whether the plain rule takes it.
WavIntake read_wav_input(Reader& in, HeaderRecord& header, WavHeaderRule rule);

// The exact rule, for a reader that needs no read-ahead (a file of known size).
void read_wav_header(Reader& in, HeaderRecord& header);

// The RIFF size of a plain header: the bytes after its first 8 up to the end of the output,
// with `data_size` bytes of data and `after_data` bytes after them (pad byte, moved chunks
// and the input's own trailing bytes). Above 0xFFFFFFFF: FileFailure ORLEX_WAV_TOO_LARGE.
uint32_t plain_riff_size(const HeaderRecord& header, uint64_t data_size, uint64_t after_data);

// The bytes that follow the data in the output of a plain header: the pad byte of odd data
// when the input has none, then the moved chunks. `input_after` is what the input holds
// after the data.
uint64_t plain_trailing_size(const WavIntake& intake, uint64_t data_size, uint64_t input_after);

}  // namespace orlex
