// The encoder's per-file sequence: WAV header, container header, block pipeline.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "common/format/format.h"
#include "common/io/byte_stream.h"
#include "common/io/gated_output.h"
#include "common/io/progress_reader.h"

namespace orlex {

// Encodes the WAV stream `in` into the .orlex stream `out`. Throws FileFailure.
// `level` 0 makes the fixed choices of the mode (the `encoder` program's bytes);
// 1 .. kMaxLevel (encoder/channel_search.h) search the choices the format leaves open:
// smaller files, slower, read by every decoder. The caller keeps it in that range.
void encode_stream(Reader& in, Writer& out, Mode mode, uint16_t threads, int level = 0);

// Encodes the file at input_path into output_path; the output appears only when
// it is complete. Reading reports to `progress` (which may cancel the run). With
// replace_existing false, a file at output_path is never replaced (FileFailure with
// ORLEX_OUTPUT_APPEARED). Throws FileFailure, leaving what stood at output_path untouched.
// With a gate, the output is made only when the gate lets it (which then decides in place of
// replace_existing), while the input is already read and coded.
void encode_file(const std::string& input_path, const std::string& output_path, Mode mode,
                 uint16_t threads, int level = 0, Progress progress = {},
                 bool replace_existing = true, const OutputGate& gate = {});

}  // namespace orlex
