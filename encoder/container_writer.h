// The encoder's container header writer.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "common/format/header_record.h"
#include "common/io/byte_stream.h"

namespace orlex {

// The container header of `header`: magic, mode byte, the WAV fields, the extra
// chunk (without its tag) and the data size; 52 bytes plus the extra chunk.
std::vector<uint8_t> build_container_header(const HeaderRecord& header);

inline void write_container_header(const HeaderRecord& header, Writer& out) {
  const std::vector<uint8_t> bytes = build_container_header(header);
  out.write(bytes.data(), bytes.size());
}

}  // namespace orlex
