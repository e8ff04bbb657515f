// The decoder's WAV header writer.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "common/format/header_record.h"
#include "common/io/byte_stream.h"

namespace orlex {

// The WAV header of `header`: the fields as they were read, the extra chunk
// (tagged "LIST") when there is one, and the data chunk's tag and size.
std::vector<uint8_t> build_wav_header(const HeaderRecord& header);

inline void write_wav_header(const HeaderRecord& header, Writer& out) {
  const std::vector<uint8_t> bytes = build_wav_header(header);
  out.write(bytes.data(), bytes.size());
}

}  // namespace orlex
