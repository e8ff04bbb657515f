// The encoder's per-file sequence: WAV header, container header, block pipeline.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "common/format/format.h"
#include "common/io/byte_stream.h"
#include "common/io/progress_reader.h"

namespace orlex {

// Encodes the WAV stream `in` into the .orlex stream `out`. Throws FileFailure.
void encode_stream(Reader& in, Writer& out, Mode mode, uint16_t threads);

// Encodes the file at input_path into output_path; the output appears only when
// it is complete. Reading reports to `progress` (which may cancel the run). Throws
// FileFailure, leaving what stood at output_path untouched.
void encode_file(const std::string& input_path, const std::string& output_path, Mode mode,
                 uint16_t threads, Progress progress = {});

}  // namespace orlex
