// The encoder block pipeline: blocks read in order, coded on workers, records written in order.
// SPDX-License-Identifier: MIT
#include "encoder/encode_payload.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/codec/sections.h"
#include "common/format/block_checksum.h"
#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/io/status.h"
#include "common/pipeline/block_pipeline.h"
#include "common/pipeline/slot_memory.h"
#include "encoder/encode_frame.h"

namespace orlex {

static_assert(kMaxBlockSize <= kSlotInputSize);

uint32_t record_capacity() {
  return kMaxRecordSize + section_write_room(kMaxFramePairs);
}

void encode_block(const uint8_t* input, uint32_t length, Mode mode, OutputCursor& out,
                  FrameEncoderScratch& scratch, int level) {
  const uint32_t coded = coded_length(length);
  out.cursor = kRecordHeaderSize;
  store_le32(out.data + 4, block_checksum(input, coded));
  uint32_t p = 0;
  for (const uint32_t f : frame_lengths(length, frame_size(mode))) {
    encode_frame(input + p, f / kBytesPerPair, mode, out, scratch, level);  // whole pairs
    p += f;
  }
  store_le32(out.data, out.cursor);
}

EncoderSlot::EncoderSlot(bool searching, bool huge_pages)
    : memory(allocate_slot_memory(bytes(searching), huge_pages)),
      carver(memory.get()),
      input(carver.take(kSlotInputSize)),
      scratch(carver.take_object<FrameEncoderScratch>()),
      output(carver.take(record_capacity())) {
  if (searching) scratch->search = carver.take_object<SearchScratch>();
}

size_t EncoderSlot::bytes(bool searching) {
  return slot_bytes(kSlotInputSize) + slot_bytes(record_capacity()) +
         slot_bytes(sizeof(FrameEncoderScratch)) +
         (searching ? slot_bytes(sizeof(SearchScratch)) : 0);
}

void code_slot(EncoderSlot& slot, uint32_t length, Mode mode, int level) {
  OutputCursor output{slot.output, record_capacity(), 0};
  encode_block(slot.input, length, mode, output, *slot.scratch, level);
  slot.record_size = output.cursor;
}

void encode_payload(const HeaderRecord& header, uint16_t threads, Reader& in, Writer& out,
                    int level) {
  assert(level >= kLevelFixed && level <= kMaxLevel);
  const std::vector<uint32_t> blocks = block_lengths(header.data_size);
  const uint32_t count = static_cast<uint32_t>(blocks.size());
  const uint32_t slot_count = pipeline_slot_count(count, threads);
  // A slot's memory is taken at its first load, and again after a retire.
  std::vector<std::optional<EncoderSlot>> slots(slot_count);
  const bool huge_pages = huge_pages_pay(count, slot_count);
  std::vector<uint8_t> leftover;  // bytes after the last whole sample pair
  // A regular file: each worker reads its own block where the block layout puts it,
  // and the reading thread only moves on (reporting progress, stopping on a cancel).
  const bool read_at = slot_count > 1 && in.reads_at_from_any_thread();
  std::vector<uint64_t> offsets(count);  // of each block in the input
  for (uint64_t b = 0, at = in.position(); b < count; at += blocks[b++]) offsets[b] = at;

  // An input of unknown size (a stream) that ends early is cut as a file that is shorter
  // than its data size is; an input of known size that does so shrank while being read.
  const orlex_status ended_early = in.remaining() < 0 ? ORLEX_WAV_DATA_CUT : ORLEX_WAV_SHRANK;
  const auto load = [&](uint32_t s, uint32_t b) {
    if (!slots[s]) slots[s].emplace(level != 0, huge_pages);
    const uint32_t got = static_cast<uint32_t>(
        read_at ? in.skip(blocks[b]) : read_fully(in, slots[s]->input, blocks[b]));
    if (got != blocks[b]) throw FileFailure(ended_early);
  };
  const auto code = [&](uint32_t s, uint32_t b) {
    EncoderSlot& slot = *slots[s];
    if (read_at && in.read_at(offsets[b], slot.input, blocks[b]) != blocks[b])
      throw FileFailure(ORLEX_WAV_SHRANK);
    code_slot(slot, blocks[b], header.mode, level);
  };
  const auto store = [&](uint32_t s, uint32_t b) {
    const EncoderSlot& slot = *slots[s];
    out.write(slot.output, slot.record_size);
    if (b + 1 == count) {
      const uint32_t coded = coded_length(blocks[b]);
      leftover.assign(slot.input + coded, slot.input + blocks[b]);
    }
  };
  // A slot done with its blocks gives its memory back (for the next file of a batch).
  const auto retire = [&](uint32_t s, uint32_t) { slots[s].reset(); };
  run_block_pipeline(count, threads, load, code, store, store_thread_for(out), retire);
  slots.clear();
  if (!leftover.empty()) out.write(leftover.data(), leftover.size());
}

uint32_t encode_payload_to_end(Mode mode, uint16_t threads, Reader& in, Writer& out, int level) {
  assert(level >= kLevelFixed && level <= kMaxLevel);
  // A block is 1 MiB unless it is the last, which runs to the end when at most 1.5 MiB
  // are left: a block is known to be a whole one once 1.5 MiB and a byte stand behind its
  // start. What it reads beyond its 1 MiB begins the next block.
  constexpr uint32_t kLookAhead = kBlockSize + kBlockSize / 2 + 1;
  static_assert(kLookAhead <= kSlotInputSize);
  constexpr uint32_t kNoBlock = UINT32_MAX;  // a slot past the end: nothing to code
  // A slot's memory is taken at its first load: a short stream takes few.
  // The blocks go through the pipeline a segment at a time: the end of the stream leaves at
  // most a segment's slots without a block, where one run for the most blocks a file can have
  // would pass thousands of empty ones through the workers.
  constexpr uint32_t kSegmentBlocks = 64;
  std::vector<std::optional<EncoderSlot>> slots(pipeline_slot_count(kSegmentBlocks, threads));
  // Per slot, set by its load and read by its code and store steps (which follow it).
  std::vector<uint32_t> lengths(slots.size(), kNoBlock);
  std::vector<uint8_t> last(slots.size(), 0);
  std::vector<uint8_t> carry;  // read past the last block loaded
  carry.reserve(kLookAhead - kBlockSize);
  std::vector<uint8_t> leftover;
  uint64_t total = 0;
  bool ended = false;
  const auto load = [&](uint32_t s, uint32_t) {
    if (ended) {
      lengths[s] = kNoBlock;
      return;
    }
    if (!slots[s]) slots[s].emplace(level != 0, false);
    uint8_t* input = slots[s]->input;
    std::memcpy(input, carry.data(), carry.size());
    const size_t have =
        carry.size() + read_fully(in, input + carry.size(), kLookAhead - carry.size());
    carry.clear();
    if (have == kLookAhead) {
      lengths[s] = kBlockSize;
      carry.assign(input + kBlockSize, input + have);
    } else {
      lengths[s] = static_cast<uint32_t>(have);
      last[s] = 1;
      ended = true;
    }
    total += lengths[s];
    if (total > UINT32_MAX)
      throw FileFailure(ORLEX_WAV_TOO_LARGE,
                        FailureDetail{"the stream runs past 4 GiB of data: split it", false});
  };
  const auto code = [&](uint32_t s, uint32_t) {
    if (lengths[s] != kNoBlock) code_slot(*slots[s], lengths[s], mode, level);
  };
  const auto store = [&](uint32_t s, uint32_t) {
    if (lengths[s] == kNoBlock) return;
    const EncoderSlot& slot = *slots[s];
    out.write(slot.output, slot.record_size);
    if (last[s]) {
      const uint32_t coded = coded_length(lengths[s]);
      leftover.assign(slot.input + coded, slot.input + lengths[s]);
    }
  };
  while (!ended)
    run_block_pipeline(kSegmentBlocks, threads, load, code, store, store_thread_for(out));
  slots.clear();
  if (!leftover.empty()) out.write(leftover.data(), leftover.size());
  return static_cast<uint32_t>(total);
}

}  // namespace orlex
