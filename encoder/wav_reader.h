// The encoder's WAV header reader.
// SPDX-License-Identifier: MIT
#pragma once

#include "common/format/header_record.h"
#include "common/io/byte_stream.h"

namespace orlex {

// Reads the WAV header from the start of `in` and leaves `in` at the first PCM
// byte. Refuses, with FileFailure and the reason, every file that the container
// could not restore byte for byte: not RIFF WAVE, RIFF size below 1 KiB, a chunk
// before the format chunk, a format chunk that is not 16 bytes of 16-bit
// two-channel PCM (an extensible one says which of the three it lacks), anything but
// one chunk of at most 64 KiB between the format chunk and the data chunk, a header
// cut short, a streamed file (data size 0xFFFFFFFF that the file does not hold, or 0
// with more than 64 KiB after it), a data chunk that the file does not hold in full.
// The mode is left as it is.
void read_wav_header(Reader& in, HeaderRecord& header);

}  // namespace orlex
