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
  const uint16_t slots = std::max<uint16_t>(threads, 1);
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
  // A 1 MiB block is sure once 1 MiB more follows it: whatever the data size, the last
  // block (the only other length) starts at most 1 MiB before the end.
  constexpr size_t kSure = 2 * size_t{kBlockSize};
  size_t done = 0;
  while (done < pairs) {
    const size_t room = (kSure + kBlockSize - (pending_.size() - pending_head_)) / kBytesPerPair;
    const size_t n = std::min(pairs - done, room);
    const size_t at = pending_.size();
    pending_.resize(at + n * kBytesPerPair);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(pending_.data() + at, samples + 2 * done, n * kBytesPerPair);
    } else {
      for (size_t i = 0; i < 2 * n; ++i)
        store_le16(pending_.data() + at + 2 * i, static_cast<uint16_t>(samples[2 * done + i]));
    }
    done += n;
    data_size_ += n * kBytesPerPair;
    while (pending_.size() - pending_head_ >= kSure) submit(kBlockSize);
  }
}

void SampleEncoder::submit(uint32_t length) {
  if (in_flight_.size() == slots_.size()) retire();
  size_t s = 0;
  while (busy_[s]) ++s;
  if (!slots_[s]) slots_[s].emplace(level_ > 0, false);
  EncoderSlot& slot = *slots_[s];
  // An empty last block of no samples at all: nothing to copy, and pending_ may hold no buffer
  // (memcpy from a null pointer is undefined even for no bytes).
  if (length > 0) std::memcpy(slot.input, pending_.data() + pending_head_, length);
  pending_head_ += length;
  if (pending_head_ >= kBlockSize) {  // keeps the pending bytes below 4 MiB
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(pending_head_));
    pending_head_ = 0;
  }
  busy_[s] = true;
  ++blocks_given_;
  in_flight_.push_back(Job{s});
  Job& job = in_flight_.back();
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
  for (uint32_t b = blocks_given_; b < blocks.size(); ++b) submit(blocks[b]);
  while (!in_flight_.empty()) retire();
  return static_cast<uint32_t>(data_size_);
}

}  // namespace orlex
