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
    decode.on_damage = [&damage](uint32_t block, uint32_t) { damage.add(block); };
    decode.progress = [&console](uint64_t done, uint64_t) {
      console.advance(done);
      return false;
    };
    console.begin_file(job.input, in.size());
    // The decoded bytes go nowhere: the blocks' checksums are checked as they are decoded.
    const api::Status status =
        api::decode_stream([&in](void* buffer, size_t size) { return in.read(buffer, size); },
                           [](const void*, size_t) { return true; }, decode);
    console.end_file();
    if (status == ORLEX_OK) {
      console.result(job.input, "ok", false);
    } else if (status == ORLEX_DAMAGED) {
      console.result(job.input, damage.text(), true);
    } else {
      const api::Status shown =
          status == ORLEX_READ_FAILED ? ORLEX_CONTAINER_COULD_NOT_READ : status;
      console.result(job.input, "error: " + api::message(shown), true);
    }
  }
}

}  // namespace orlex::tool
