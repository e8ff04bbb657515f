// An encoder fed interleaved samples in pieces: blocks cut as soon as they are sure, coded on
// workers, records written in order.
// SPDX-License-Identifier: MIT
#include "encoder/sample_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/format/header_record.h"
#include "common/io/status.h"
#include "encoder/container_writer.h"

namespace orlex {

SampleEncoder::SampleEncoder(uint32_t sample_rate, Mode mode, int level, uint16_t threads,
                             Writer& records)
    : sample_rate_(sample_rate), mode_(mode), level_(level), records_(records) {
  // Two slots for each worker (one coding, one queued, so that no worker waits while the
  // calling thread writes a record and fills the next block), one held and one filling; one
  // thread codes on the calling thread, one block at a time.
  const size_t slots = threads > 1 ? 2 * size_t{threads} + 2 : 3;
  slots_.resize(slots);
  busy_.assign(slots, false);
  if (threads > 1) pool_ = std::make_unique<WorkerPool>(threads);
}

SampleEncoder::~SampleEncoder() {
  pool_.reset();  // the jobs still running end before their slots go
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
  if (pairs > (kMaxDataSize - data_size_) / kBytesPerPair)
    throw FileFailure(ORLEX_INVALID_ARGUMENT);
  size_t done = 0;
  while (done < pairs) {
    if (filling_ == kNone) {
      filling_ = free_slot();
      filled_ = 0;
    }
    const size_t n = std::min<size_t>(pairs - done, (kBlockSize - filled_) / kBytesPerPair);
    uint8_t* to = slots_[filling_]->input + filled_;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(to, samples + 2 * done, n * kBytesPerPair);
    } else {
      for (size_t i = 0; i < 2 * n; ++i)
        store_le16(to + 2 * i, static_cast<uint16_t>(samples[2 * done + i]));
    }
    done += n;
    filled_ += static_cast<uint32_t>(n * kBytesPerPair);
    data_size_ += n * kBytesPerPair;
    if (filled_ == kBlockSize) {  // the held block has 1 MiB after it: sure
      if (held_ != kNone) submit(held_, kBlockSize);
      held_ = filling_;
      filling_ = kNone;
    }
  }
}

size_t SampleEncoder::free_slot() {
  for (;;) {
    for (size_t s = 0; s < slots_.size(); ++s) {
      if (busy_[s]) continue;
      if (!slots_[s]) slots_[s].emplace(level_ > 0, false);
      busy_[s] = true;
      return s;
    }
    retire();
  }
}

void SampleEncoder::submit(size_t s, uint32_t length) {
  ++blocks_given_;
  in_flight_.push_back(Job{s});
  Job& job = in_flight_.back();
  EncoderSlot& slot = *slots_[s];
  const auto code = [&slot, length, mode = mode_, level = level_] {
    code_slot(slot, length, mode, level);
  };
  if (pool_) {
    pool_->submit(code, &job.done);
  } else {
    code();
  }
}

void SampleEncoder::retire() {
  Job& job = in_flight_.front();
  if (pool_) pool_->wait(&job.done);
  const EncoderSlot& slot = *slots_[job.slot];
  busy_[job.slot] = false;
  in_flight_.pop_front();
  records_.write(slot.output, slot.record_size);
}

uint32_t SampleEncoder::finish() {
  const std::vector<uint32_t> blocks = block_lengths(static_cast<uint32_t>(data_size_));
  const size_t left = blocks.size() - blocks_given_;  // 1 or 2: the held block, the one filling
  if (left == 2) {
    submit(held_, kBlockSize);
    submit(filling_, filled_);
  } else if (held_ != kNone) {  // what filled joins the held block (at most 1.5 MiB)
    if (filling_ != kNone) {
      std::memcpy(slots_[held_]->input + kBlockSize, slots_[filling_]->input, filled_);
      busy_[filling_] = false;
    }
    submit(held_, blocks.back());
  } else {
    if (filling_ == kNone) filling_ = free_slot();  // no samples at all: one empty block
    submit(filling_, blocks.back());
  }
  held_ = filling_ = kNone;
  while (!in_flight_.empty()) retire();
  return static_cast<uint32_t>(data_size_);
}

}  // namespace orlex
