// An encoder fed interleaved samples in pieces: blocks cut as soon as they are sure, coded on
// workers, records written in order.
// SPDX-License-Identifier: MIT
#include "encoder/sample_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/format/header_record.h"
#include "common/io/status.h"
#include "encoder/container_writer.h"

namespace orlex {

SampleEncoder::SampleEncoder(uint32_t sample_rate, Mode mode, int level, uint16_t threads,
                             Writer& records)
    : sample_rate_(sample_rate), mode_(mode), level_(level), records_(records) {
  // Two slots a worker, as the file call keeps, the held one and the one filling among them:
  // the calling thread only copies samples in (the helper writes), so the blocks queued behind
  // the ones coding keep the workers busy. One thread codes and writes each block on the
  // calling thread as it is given, in the slot it was held in.
  const size_t slots = threads > 1 ? 2 * size_t{threads} : 2;
  slots_.resize(slots);
  state_.assign(slots, SlotState::fresh);
  if (threads > 1) {
    pool_ = std::make_unique<WorkerPool>(threads);
    helper_writes_ = records.writes_from_any_thread();
    try {
      helper_ = std::thread([this] { help(); });
    } catch (...) {
      pool_.reset();
      throw;
    }
  }
}

SampleEncoder::~SampleEncoder() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    dropping_ = true;
  }
  pool_.reset();  // the jobs still running end before their slots go
  if (helper_.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    helper_wake_.notify_one();
    helper_.join();
  }
}

std::vector<uint8_t> SampleEncoder::header(uint32_t data_size) const {
  HeaderRecord h;
  h.riff_size = data_size + 36;
  const uint8_t preamble[kFormatPreambleSize] = {'W', 'A', 'V', 'E', 'f', 'm', 't',
                                                 ' ', 16,  0,   0,   0,   1,   0};
  std::memcpy(h.format_preamble.data(), preamble, kFormatPreambleSize);
  h.channel_count = 2;
  h.sample_rate = sample_rate_;
  store_le32(h.rate_and_alignment.data(), sample_rate_ * kBytesPerPair);
  store_le16(h.rate_and_alignment.data() + 4, kBytesPerPair);
  h.bits_per_sample = 16;
  h.data_size = data_size;
  h.mode = mode_;
  return build_container_header(h);
}

void SampleEncoder::write(const int16_t* samples, size_t pairs) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    check_failure();
  }
  lending_ = false;
  if (pairs > (kMaxDataSize - data_size_) / kBytesPerPair)
    throw FileFailure(ORLEX_INVALID_ARGUMENT);
  size_t done = 0;
  while (done < pairs) {
    size_t room = 0;
    uint8_t* to = room_to_fill(room);
    const size_t n = std::min(pairs - done, room);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(to, samples + 2 * done, n * kBytesPerPair);
    } else {
      for (size_t i = 0; i < 2 * n; ++i)
        store_le16(to + 2 * i, static_cast<uint16_t>(samples[2 * done + i]));
    }
    done += n;
    take_filled(n);
  }
}

int16_t* SampleEncoder::lend(size_t& capacity) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    check_failure();
  }
  lending_ = false;
  const size_t left = (kMaxDataSize - data_size_) / kBytesPerPair;
  if (left == 0) throw FileFailure(ORLEX_INVALID_ARGUMENT);
  size_t room = 0;
  uint8_t* to = room_to_fill(room);
  lent_ = capacity = std::min(room, left);
  lending_ = true;
  return reinterpret_cast<int16_t*>(to);  // at a whole pair of a 64-byte aligned buffer
}

void SampleEncoder::commit(size_t pairs) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    check_failure();
  }
  if (!lending_ || pairs > lent_) throw FileFailure(ORLEX_INVALID_ARGUMENT);
  lending_ = false;
  if constexpr (std::endian::native != std::endian::little) {
    uint8_t* at = slots_[filling_]->input + filled_;
    for (size_t i = 0; i < 2 * pairs; ++i) {
      int16_t v;
      std::memcpy(&v, at + 2 * i, 2);
      store_le16(at + 2 * i, static_cast<uint16_t>(v));
    }
  }
  take_filled(pairs);
}

uint8_t* SampleEncoder::room_to_fill(size_t& pairs) {
  if (filling_ == kNone) {
    filling_ = take_slot();
    filled_ = 0;
  }
  pairs = (kBlockSize - filled_) / kBytesPerPair;
  return slots_[filling_]->input + filled_;
}

void SampleEncoder::take_filled(size_t pairs) {
  filled_ += static_cast<uint32_t>(pairs * kBytesPerPair);
  data_size_ += pairs * kBytesPerPair;
  if (filled_ == kBlockSize) {  // the held block has 1 MiB after it: sure
    if (held_ != kNone) submit(held_, kBlockSize);
    held_ = filling_;
    filling_ = kNone;
  }
}

size_t SampleEncoder::take_slot() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    check_failure();
    const auto first = [this](SlotState wanted) {
      return static_cast<size_t>(std::find(state_.begin(), state_.end(), wanted) - state_.begin());
    };
    size_t s = first(SlotState::free);
    if (s == slots_.size() && first(SlotState::preparing) == slots_.size())
      s = first(SlotState::fresh);
    if (s == slots_.size()) {  // the slots left are on their way: wait for one
      if (helper_writes_ || in_flight_.empty()) {
        changed_.wait(lock);
      } else {
        retire(lock);
      }
      continue;
    }
    state_[s] = SlotState::taken;
    ++taken_ever_;
    prepare_ahead();
    lock.unlock();
    if (!slots_[s]) slots_[s].emplace(level_ > 0, false);  // fresh, or not made by the helper
    return s;
  }
}

void SampleEncoder::prepare_ahead() {
  if (!pool_) return;
  const size_t most = std::min<size_t>(taken_ever_, pool_->most());
  size_t preparing =
      static_cast<size_t>(std::count(state_.begin(), state_.end(), SlotState::preparing));
  for (size_t s = 0; s < slots_.size() && preparing < most; ++s) {
    if (state_[s] != SlotState::fresh) continue;
    state_[s] = SlotState::preparing;
    to_prepare_.push_back(s);
    ++preparing;
  }
  if (!to_prepare_.empty()) helper_wake_.notify_one();
}

void SampleEncoder::submit(size_t s, uint32_t length) {
  ++blocks_given_;
  std::unique_lock<std::mutex> lock(mutex_);
  state_[s] = SlotState::in_flight;
  in_flight_.push_back(Job{s});
  Job& job = in_flight_.back();  // stays where it is until written: a deque's push and pop
  lock.unlock();
  EncoderSlot& slot = *slots_[s];
  const auto code = [&slot, length, mode = mode_, level = level_] {
    code_slot(slot, length, mode, level);
  };
  if (!pool_) {  // coded here and written at once: two slots in use, the held and the filling
    code();
    lock.lock();
    retire(lock);
  } else if (!helper_writes_) {
    pool_->submit(code, &job.done);
  } else {
    // The pool's flag of this job is set after it returns, when the helper may have written
    // the block and dropped the job: the helper goes by `coded`.
    pool_->submit(
        [this, &job, code] {
          code();
          const std::lock_guard<std::mutex> coded(mutex_);
          job.coded = true;
          helper_wake_.notify_one();
        },
        &unwatched_done_);
  }
}

void SampleEncoder::help() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (helper_writes_ && !in_flight_.empty() && in_flight_.front().coded) {
      const size_t s = in_flight_.front().slot;
      if (!dropping_) {
        lock.unlock();
        std::exception_ptr failed;
        try {
          records_.write(slots_[s]->output, slots_[s]->record_size);
        } catch (...) {
          failed = std::current_exception();
        }
        lock.lock();
        if (failed) {
          failure_ = failed;
          dropping_ = true;  // nothing after a failed record
        }
      }
      in_flight_.pop_front();
      release(s);
      continue;
    }
    if (!to_prepare_.empty()) {
      const size_t s = to_prepare_.front();
      to_prepare_.pop_front();
      std::optional<EncoderSlot>& slot = slots_[s];
      lock.unlock();
      try {
        slot.emplace(level_ > 0, false);
        // One write a page: the pages a block's input fills fault in here.
        for (size_t at = 0; at < kBlockSize; at += 4096) slot->input[at] = 0;
      } catch (const std::bad_alloc&) {
        // The calling thread tries again, and reports it.
      }
      lock.lock();
      release(s);
      continue;
    }
    if (!to_free_.empty()) {
      const size_t s = to_free_.front();
      to_free_.pop_front();
      lock.unlock();
      slots_[s].reset();
      lock.lock();
      continue;
    }
    if (stopping_) return;
    helper_wake_.wait(lock);
  }
}

void SampleEncoder::release(size_t s) {
  state_[s] = SlotState::free;
  if (finishing_) to_free_.push_back(s);
  changed_.notify_all();
}

void SampleEncoder::retire(std::unique_lock<std::mutex>& lock) {
  const Job& job = in_flight_.front();  // only the calling thread takes jobs off
  lock.unlock();
  if (pool_) pool_->wait(&job.done);
  lock.lock();
  const size_t s = job.slot;
  const EncoderSlot& slot = *slots_[s];
  state_[s] = SlotState::free;
  in_flight_.pop_front();
  lock.unlock();
  records_.write(slot.output, slot.record_size);
  lock.lock();
  if (finishing_) {
    to_free_.push_back(s);
    helper_wake_.notify_one();
  }
}

void SampleEncoder::check_failure() const {
  if (failure_) std::rethrow_exception(failure_);
}

uint32_t SampleEncoder::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  check_failure();
  lock.unlock();
  lending_ = false;
  const std::vector<uint32_t> blocks = block_lengths(static_cast<uint32_t>(data_size_));
  const size_t left = blocks.size() - blocks_given_;  // 1 or 2: the held block, the one filling
  if (left == 2) {
    submit(held_, kBlockSize);
    submit(filling_, filled_);
  } else if (held_ != kNone) {  // what filled joins the held block (at most 1.5 MiB)
    if (filling_ != kNone) {
      std::memcpy(slots_[held_]->input + kBlockSize, slots_[filling_]->input, filled_);
      lock.lock();
      state_[filling_] = SlotState::free;
      lock.unlock();
    }
    submit(held_, blocks.back());
  } else {
    if (filling_ == kNone) filling_ = take_slot();  // no samples at all: one empty block
    submit(filling_, blocks.back());
  }
  held_ = filling_ = kNone;
  lock.lock();
  if (helper_.joinable()) {  // the slots give their memory back there, as they are done
    finishing_ = true;
    for (size_t s = 0; s < slots_.size(); ++s)
      if (state_[s] == SlotState::free && slots_[s]) to_free_.push_back(s);
    helper_wake_.notify_one();
  }
  if (helper_writes_) {
    changed_.wait(lock, [this] { return in_flight_.empty(); });
    check_failure();
  } else {
    while (!in_flight_.empty()) retire(lock);
  }
  return static_cast<uint32_t>(data_size_);
}

}  // namespace orlex
