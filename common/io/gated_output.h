// Outputs finished only once their turn has come: a conversion runs before it may make its file.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/io/byte_stream.h"
#include "common/io/output_file.h"
#include "include/orlex/orlex.h"

namespace orlex {

// Asked once, before an output is renamed into place (or made at all, where it is written in
// place), whether it is: ORLEX_OK with keep_existing set (true: the output is new or nothing,
// as OutputFile's replace_existing = false), or the status the conversion ends with, nothing
// being left at the path. It may block until the output's turn (the file before it in a batch
// still being finished), and runs on whichever thread gets there (a pipeline's writer thread,
// or the converting thread).
using OutputGate = std::function<orlex_status(bool& keep_existing)>;

// An OutputFile whose gate is asked before it appears. Where nothing stands at the path, or a
// regular file does, the temporary file is written before the gate is asked (so that the files
// of a batch are written side by side); it is renamed into place, or removed, by the gate's
// verdict. Anything else at the path (a device, a FIFO, a link to nowhere) is opened only after
// the gate: until then the bytes wait in memory, up to kHeldBytes, and a writer that needs
// more waits for the gate. One thread at a time writes, as for any Writer.
class GatedOutput final : public Writer {
 public:
  // What waits in memory before the temporary file is made: a header and short records.
  static constexpr size_t kHeldBytes = size_t{1} << 20;

  GatedOutput(std::string path, OutputGate gate) : path_(std::move(path)), gate_(std::move(gate)) {}

  void write(const uint8_t* src, size_t size) override;
  void write_zeros(uint64_t size) override;
  // Until the gate is asked, where the output is not written aside.
  bool writes_wait_for_turn() override;
  // Asks the gate (if the file was not made after it), then renames the output into place as
  // OutputFile::finish does. Throws FileFailure, with the gate's status when it said no.
  void finish(const struct stat* like = nullptr);

 private:
  // The file to write to: made ahead of the gate where that is safe, else after it.
  OutputFile& file();
  // Whether the output is written aside, ahead of the gate: looked at once.
  bool aside();
  // Asks the gate once; throws FileFailure with its status when it says no.
  void pass_gate();

  std::string path_;
  OutputGate gate_;
  bool asked_ = false;
  std::optional<bool> aside_;
  bool keep_existing_ = false;       // the gate's answer
  orlex_status refused_ = ORLEX_OK;  // what the gate said when it said no
  std::optional<OutputFile> file_;
  std::vector<uint8_t> held_;
};

}  // namespace orlex
