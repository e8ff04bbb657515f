// `orlex test`: every block of every input decoded and checked, nothing written.
// SPDX-License-Identifier: MIT
#include "include/orlex/orlex.hpp"
#include "orlex/commands.h"
#include "orlex/damage_list.h"
#include "orlex/fd_stream.h"

namespace orlex::tool {

void run_test(const ToolOptions& options, const std::vector<Job>& jobs, ToolConsole& console) {
  for (const Job& job : jobs) {
    FdInput in;
    if (!in.open(job.input)) {
      console.result(job.input, "error: " + api::message(ORLEX_CONTAINER_COULD_NOT_READ), true);
      continue;
    }
    DamageList damage;
    api::DecodeOptions decode;
    decode.threads = options.threads;  // 0: every hardware thread
    decode.on_damage = [&damage](uint32_t block, uint32_t length) { damage.add(block, length); };
    decode.progress = [&console](uint64_t done, uint64_t) {
      console.advance(done);
      return false;
    };
    console.begin_file(job.input, in.size());
    // The decoded bytes go nowhere: the blocks' checksums are checked as they are decoded. A
    // file is read as the decoder reads one (it can seek past a damaged record).
    const api::ReadFn read = [&in](void* buffer, size_t size) { return in.read(buffer, size); };
    const api::WriteFn nowhere = [](const void*, size_t) { return true; };
    const api::Status status =
        in.seekable()
            ? api::decode_stream(
                  read, [&in](long long offset, int whence) { return in.seek(offset, whence); },
                  nowhere, decode)
            : api::decode_stream(read, nowhere, decode);
    console.end_file();
    if (status == ORLEX_OK) {
      console.result(job.input, "ok", false);
    } else if (status == ORLEX_DAMAGED) {
      // The times of the blocks, from the header (a pipe cannot be read twice: numbers only).
      api::Info info;
      const std::string path = job.input == "-" ? "/dev/stdin" : job.input;
      const bool timed = in.seekable() && api::inspect_file(path, info) == ORLEX_OK;
      const uint64_t bytes_per_second =
          timed ? uint64_t{info.sample_rate} * info.channels * (info.bits_per_sample / 8) : 0;
      console.result(job.input, damage.text(bytes_per_second), true);
    } else {
      const api::Status shown =
          status == ORLEX_READ_FAILED ? ORLEX_CONTAINER_COULD_NOT_READ : status;
      console.result(job.input, "error: " + api::message(shown), true);
    }
  }
}

}  // namespace orlex::tool
