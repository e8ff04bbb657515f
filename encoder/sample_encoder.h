// An encoder fed interleaved samples in pieces of any size: the records `encoder` writes for the
// same samples in a canonical WAV file, the header made once the data size is known.
// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

  // Records go to `records`, front to back; blocks are coded on `threads` workers (none for 1).
  // With workers, a thread of the encoder's own writes the records when the writer takes writes
  // from any thread (else the calling thread does), and makes the memory of fresh slots
  // resident, as the file call's writer and workers do, so that the calling thread only copies
  // the samples in. Throws std::bad_alloc, std::system_error.
  SampleEncoder(uint32_t sample_rate, Mode mode, int level, uint16_t threads, Writer& records);
  // Stops the workers; records not yet written are dropped (an unfinished output is discarded).
  ~SampleEncoder();
  SampleEncoder(const SampleEncoder&) = delete;
  SampleEncoder& operator=(const SampleEncoder&) = delete;

  // The container header of a canonical WAV file of data_size bytes at this sample rate.
  std::vector<uint8_t> header(uint32_t data_size) const;

  // Takes `pairs` pairs (interleaved 16-bit samples in the host's byte order; not used once
  // this returns) and codes the blocks that are sure to be whole. Throws FileFailure:
  // ORLEX_INVALID_ARGUMENT past kMaxDataSize (nothing taken), or the writer's failure (from
  // this write or a record written on a worker since the last call).
  void write(const int16_t* samples, size_t pairs);

  // Room for the next pairs in the slot being filled, saving write's copy: `capacity` pairs
  // (at least 1, at most a block's) at the pointer returned, in the host's byte order, lent
  // until the next call. Throws FileFailure: ORLEX_INVALID_ARGUMENT at kMaxDataSize, or a
  // writer's failure.
  int16_t* lend(size_t& capacity);
  // Takes the first `pairs` pairs of the room lent, as write() takes its samples. Throws
  // FileFailure: ORLEX_INVALID_ARGUMENT past the room lent (or none lent), or a writer's
  // failure.
  void commit(size_t pairs);

  // Codes and writes the blocks left; returns the data size. Throws FileFailure.
  uint32_t finish();

 private:
  // Where a slot is: no memory yet, its memory being made resident by the helper, free to fill,
  // taken by the calling thread (filling or held), or in flight (coding, or coded and not yet
  // written). Changed under mutex_ where there are workers.
  enum class SlotState : uint8_t { fresh, preparing, free, taken, in_flight };
  // The room left in the slot being filled (taken first when there is none): `pairs` pairs.
  uint8_t* room_to_fill(size_t& pairs);
  // The next `pairs` pairs of that room are filled: a block held is given once it is sure.
  void take_filled(size_t pairs);
  // A slot to fill, taken: a free one, else one being prepared, else a fresh one; else it
  // waits for the oldest block in flight to be written.
  size_t take_slot();
  // Has the helper prepare up to as many fresh slots as the calling thread has taken (at most
  // one a worker), so that their pages fault in there; the lock held.
  void prepare_ahead();
  // Codes the first `length` bytes of slot s's input as the next block.
  void submit(size_t s, uint32_t length);
  // The helper thread: writes the coded blocks at the front of in_flight_, in order (when it
  // writes), prepares the slots asked for and, once finishing, frees the slots done with.
  void help();
  // On the helper, the lock held: slot s is free to fill again (once finishing, to be freed).
  void release(size_t s);
  // The calling thread writes the oldest block in flight, once it is coded.
  void retire(std::unique_lock<std::mutex>& lock);
  // Rethrows the first failure of a record written by the helper; the lock held.
  void check_failure() const;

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
  uint32_t filled_ = 0;    // bytes in the slot being filled
  bool lending_ = false;   // lend() lent room, until the next call
  size_t lent_ = 0;        // its pairs
  size_t taken_ever_ = 0;  // slots the calling thread has taken so far
  struct Job {
    size_t slot;
    bool done = true;    // for the calling thread's writes: set by the pool once coded
    bool coded = false;  // for the helper's writes: set under mutex_ once coded
  };
  std::vector<std::optional<EncoderSlot>> slots_;
  std::vector<SlotState> state_;
  std::deque<Job> in_flight_;  // oldest first
  std::deque<size_t> to_prepare_;
  std::deque<size_t> to_free_;  // slots done with, once finishing: their memory goes
  bool finishing_ = false;
  bool helper_writes_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;      // for the calling thread: a slot written or prepared
  std::condition_variable helper_wake_;  // for the helper: a block coded, a slot to prepare
  bool dropping_ = false;                // closing or failed: records are no longer written
  bool stopping_ = false;                // the helper ends
  std::exception_ptr failure_;           // of a record written by the helper
  bool unwatched_done_ = false;          // the pool's flag of the jobs the helper writes
  std::unique_ptr<WorkerPool> pool_;     // stopped before the slots go
  std::thread helper_;
};

}  // namespace orlex
