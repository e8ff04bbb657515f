// The encoder's per-file sequence.
// SPDX-License-Identifier: MIT
#include "encoder/encode_file.h"

#include <cerrno>

#include "common/io/input_file.h"
#include "common/io/output_file.h"
#include "common/io/output_safety.h"
#include "common/io/status.h"
#include "encoder/container_writer.h"
#include "encoder/encode_payload.h"
#include "encoder/wav_reader.h"

namespace orlex {

// Both entry points parse the WAV header, set the mode on the record, write the container header,
// then have encode_payload read on from the first PCM byte the parse left next. This one writes
// straight to the caller's writer and never finishes it, so a failure midway can leave partial
// output there.
void encode_stream(Reader& in, Writer& out, Mode mode, uint16_t threads, int level) {
  HeaderRecord header;
  read_wav_header(in, header);
  header.mode = mode;
  write_container_header(header, out);
  encode_payload(header, threads, in, out, level);
}

void encode_file(const std::string& input_path, const std::string& output_path, Mode mode,
                 uint16_t threads, int level, Progress progress, bool replace_existing,
                 const OutputGate& gate) {
  InputFile file;
  if (!file.open(input_path, ORLEX_WAV_COULD_NOT_READ))
    throw FileFailure(ORLEX_WAV_COULD_NOT_READ, errno);
  // Its own output would destroy the input: refused before anything is read.
  if (same_file(input_path, output_path)) throw FileFailure(ORLEX_OUTPUT_IS_INPUT);
  ProgressReader in(file, progress);
  HeaderRecord header;
  read_wav_header(in, header);  // refusals come before the output exists
  header.mode = mode;
  // Generic because the gated and plain outputs are separate types that share these steps. finish
  // comes last, so an exception from reading, coding or writing skips it.
  const auto write_output = [&](auto& out) {
    write_container_header(header, out);
    encode_payload(header, threads, in, out, level);
    out.finish(file.regular_status());
  };
  if (gate) {
    GatedOutput out(output_path, gate);
    write_output(out);
  } else {
    OutputFile out(output_path, replace_existing);
    write_output(out);
  }
}

}  // namespace orlex
