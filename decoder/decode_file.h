// The decoder's per-file sequence: container header, WAV header, block pipeline.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "common/io/byte_stream.h"
#include "common/io/gated_output.h"
#include "common/io/progress_reader.h"
#include "decoder/decode_payload.h"

namespace orlex {

// Decodes the .orlex stream `in` into the WAV stream `out`. Returns true when
// no block was damaged. max_data_size caps the data size honoured (larger files
// are refused as cut short), for callers that decode untrusted input to memory.
// Throws FileFailure.
bool decode_stream(Reader& in, Writer& out, uint16_t threads, const CorruptBlockReport& report,
                   uint32_t max_data_size = UINT32_MAX);

// Decodes the file at input_path into output_path; the output appears only when
// it is complete. Returns true when no block was damaged. Reading reports to `progress`
// (which may cancel the run). With replace_existing false, a file at output_path is never
// replaced (FileFailure with ORLEX_OUTPUT_APPEARED). Throws FileFailure, leaving what stood at
// output_path untouched. A damaged decode (false) over a regular file that stood at output_path
// leaves that file as it was and makes no output; a new output is written in full. With a gate, the
// output is made only when the gate lets it, as for encode_file.
bool decode_file(const std::string& input_path, const std::string& output_path, uint16_t threads,
                 const CorruptBlockReport& report, Progress progress = {},
                 bool replace_existing = true, const OutputGate& gate = {});

}  // namespace orlex
