// The encoder's per-file sequence: WAV header, container header, block pipeline.
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

#include "common/format/format.h"
#include "common/io/byte_stream.h"
#include "common/io/gated_output.h"
#include "common/io/progress_reader.h"
#include "encoder/wav_reader.h"

namespace orlex {

// How the WAV input is taken.
struct WavTaking {
  // WavHeaderRule::plain: every 16-bit stereo PCM layout, its samples kept and a plain
  // header written, where the exact rule would refuse the file.
  WavHeaderRule rule = WavHeaderRule::exact;
  // Told of each chunk a plain header leaves out, before the output is written; may be empty.
  std::function<void(const DroppedChunk&)> on_dropped;
};

// Encodes the WAV stream `in` into the .orlex stream `out`. Throws FileFailure.
// `level` 0 makes the fixed choices of the mode (the `encoder` program's bytes);
// 1 .. kMaxLevel (encoder/channel_search.h) search the choices the format leaves open:
// smaller files, slower, read by every decoder. The caller keeps it in that range.
// A plain header whose sizes the input does not give (a stream without a data size, or
// with chunks after its data) is written once they are known: the block stream waits in a
// temporary file of the temporary folder, which has no name and goes with the call.
void encode_stream(Reader& in, Writer& out, Mode mode, uint16_t threads, int level = 0,
                   const WavTaking& taking = {});

// Encodes the file at input_path into output_path; the output appears only when
// it is complete. Reading reports to `progress` (which may cancel the run). With
// replace_existing false, a file at output_path is never replaced (FileFailure with
// ORLEX_OUTPUT_APPEARED). Throws FileFailure, leaving what stood at output_path untouched.
// With a gate, the output is made only when the gate lets it (which then decides in place of
// replace_existing), while the input is already read and coded. A plain header of sizes
// not known up front waits as for encode_stream, its temporary file beside the output.
void encode_file(const std::string& input_path, const std::string& output_path, Mode mode,
                 uint16_t threads, int level = 0, Progress progress = {},
                 bool replace_existing = true, const OutputGate& gate = {},
                 const WavTaking& taking = {});

// Where the samples of the WAV file at `path` stand, as the encoder takes them with `rule`:
// `offset` bytes from its start, `size` bytes. Throws FileFailure with the encoder's refusals.
struct WavDataExtent {
  uint64_t offset = 0;
  uint64_t size = 0;
};
WavDataExtent locate_wav_data(const std::string& path, WavHeaderRule rule);

}  // namespace orlex
