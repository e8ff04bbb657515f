// The decoder's container header reader.
// SPDX-License-Identifier: MIT
#pragma once

#include "common/format/header_record.h"
#include "common/io/byte_stream.h"

namespace orlex {

// Reads the container header from the start of `in`, mode byte included, and
// leaves `in` at the first block record. Refuses, with FileFailure and the
// reason, a file that does not start with "ORLEX", a header cut short, a mode
// byte other than 0 or 1, a format preamble other than the one the encoder takes
// ("WAVE", "fmt ", 16 bytes, PCM), anything but 16-bit two-channel PCM, and an
// extra chunk above 64 KiB. The version text after "ORLEX" is not compared.
void read_container_header(Reader& in, HeaderRecord& header);

}  // namespace orlex
