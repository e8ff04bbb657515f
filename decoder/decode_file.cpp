// The decoder's per-file sequence.
// SPDX-License-Identifier: MIT
#include "decoder/decode_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/io/input_file.h"
#include "common/io/output_file.h"
#include "common/io/output_safety.h"
#include "common/io/status.h"
#include "decoder/container_reader.h"
#include "decoder/wav_writer.h"

namespace orlex {

bool decode_stream(Reader& in, Writer& out, uint16_t threads, const CorruptBlockReport& report,
                   uint32_t max_data_size) {
  HeaderRecord header;
  read_container_header(in, header);
  if (header.data_size > max_data_size) throw FileFailure(ORLEX_CONTAINER_TOO_LARGE);
  write_wav_header(header, out);
  return decode_payload(header, threads, in, out, report);
}

bool decode_file(const std::string& input_path, const std::string& output_path, uint16_t threads,
                 const CorruptBlockReport& report, Progress progress, bool replace_existing,
                 const OutputGate& gate) {
  InputFile file;
  if (!file.open(input_path, ORLEX_CONTAINER_COULD_NOT_READ))
    throw FileFailure(ORLEX_CONTAINER_COULD_NOT_READ, errno);
  // Its own output would destroy the input: refused before anything is read.
  if (same_file(input_path, output_path)) throw FileFailure(ORLEX_OUTPUT_IS_INPUT);
  ProgressReader in(file, progress);
  HeaderRecord header;
  read_container_header(in, header);  // refusals come before the output exists
  // A damaged decode never replaces a file that stood at the output: it is dropped.
  struct stat existing {};
  const bool replaces_file = stat(output_path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const auto write_output = [&](auto& out) {
    write_wav_header(header, out);
    const bool sound = decode_payload(header, threads, in, out, report);
    if (!sound && replaces_file) return false;
    out.finish(file.regular_status());
    return sound;
  };
  if (gate) {
    GatedOutput out(output_path, gate);
    return write_output(out);
  }
  OutputFile out(output_path, replace_existing);
  return write_output(out);
}

}  // namespace orlex
