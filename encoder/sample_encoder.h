// An encoder fed interleaved samples in pieces of any size: the records `encoder` writes for the
// same samples in a canonical WAV file, the header made once the data size is known.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/format/format.h"
#include "common/io/byte_stream.h"
#include "common/pipeline/worker_pool.h"
#include "encoder/encode_payload.h"

namespace orlex {

class SampleEncoder {
 public:
  // The most PCM a file holds: its RIFF size (data size + 36) is 32 bits.
  static constexpr uint64_t kMaxDataSize = UINT32_MAX - 36;

  // Records go to `records`, front to back, from the calling thread; blocks are coded on
  // `threads` workers (none for 1). Throws std::bad_alloc, std::system_error.
  SampleEncoder(uint32_t sample_rate, Mode mode, int level, uint16_t threads, Writer& records);
  ~SampleEncoder();
  SampleEncoder(const SampleEncoder&) = delete;
  SampleEncoder& operator=(const SampleEncoder&) = delete;

  // The container header of a canonical WAV file of data_size bytes at this sample rate.
  std::vector<uint8_t> header(uint32_t data_size) const;

  // Takes `pairs` pairs (interleaved 16-bit samples in the host's byte order) and writes the
  // records of the blocks that are sure to be whole. Throws FileFailure: ORLEX_INVALID_ARGUMENT
  // past kMaxDataSize (nothing taken), or the writer's failure.
  void write(const int16_t* samples, size_t pairs);

  // Codes and writes the blocks left; returns the data size. Throws FileFailure.
  uint32_t finish();

 private:
  // A slot free to fill: neither coding, nor held, nor being filled; the oldest block being
  // coded is written first when every slot is taken.
  size_t free_slot();
  // Codes the first `length` bytes of slot s's input as the next block.
  void submit(size_t s, uint32_t length);
  // Writes the oldest block being coded, once it is.
  void retire();

  uint32_t sample_rate_;
  Mode mode_;
  int level_;
  Writer& records_;
  uint64_t data_size_ = 0;
  uint32_t blocks_given_ = 0;
  // The PCM goes straight into slots: a full 1 MiB block is held until 1 MiB more has come
  // (then it is sure to be a block of its own), while the next one fills.
  static constexpr size_t kNone = SIZE_MAX;
  size_t held_ = kNone;
  size_t filling_ = kNone;
  uint32_t filled_ = 0;  // bytes in the slot being filled
  struct Job {
    size_t slot;
    bool done = true;
  };
  std::vector<std::optional<EncoderSlot>> slots_;
  std::vector<bool> busy_;            // coding, held or filling
  std::deque<Job> in_flight_;         // oldest first
  std::unique_ptr<WorkerPool> pool_;  // last: stopped before the slots go
};

}  // namespace orlex
