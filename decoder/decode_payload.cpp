// The decoder block pipeline: records read in order, decoded and checked on workers, PCM written in
// order.
// SPDX-License-Identifier: MIT
#include "decoder/decode_payload.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/format/block_checksum.h"
#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/pipeline/block_pipeline.h"
#include "common/pipeline/slot_memory.h"
#include "decoder/decode_frame.h"
#include "decoder/record_reader.h"

namespace orlex {

// A worker slot's output buffer: the PCM of one block, with room to spare.
constexpr uint32_t kSlotPcmSize = 2097152;
static_assert(kMaxBlockSize <= kSlotPcmSize);

bool decode_frames(const uint8_t* data, uint32_t size, const uint32_t* frames, uint32_t count,
                   Mode mode, uint32_t& cursor, uint8_t* pcm, FrameDecoderScratch& scratch,
                   uint32_t& written) {
  written = 0;
  // Frames of the same length go four at a time in normal mode, else two, their syntheses
  // side by side.
  for (const uint32_t* f = frames; f != frames + count;) {
    const uint32_t n = *f / kBytesPerPair;
    const ptrdiff_t left = frames + count - f;
    bool ok;
    if (mode == Mode::normal && left >= 4 && f[1] == *f && f[2] == *f && f[3] == *f) {
      uint32_t decoded = 0;
      ok = decode_four_frames(data, size, n, cursor, pcm + written, scratch, decoded);
      written += decoded * n * kBytesPerPair;
      f += 4;
    } else if (left >= 2 && f[1] == *f) {
      uint32_t decoded = 0;
      ok = decode_frame_pair(data, size, n, mode, cursor, pcm + written, scratch, decoded);
      written += decoded * n * kBytesPerPair;
      f += 2;
    } else {
      ok = decode_frame(data, size, n, mode, cursor, pcm + written, scratch);
      if (ok) written += n * kBytesPerPair;
      ++f;
    }
    if (!ok) return false;
  }
  return true;
}

bool decode_block(const uint8_t* data, uint32_t size, uint32_t length, Mode mode, uint8_t* pcm,
                  FrameDecoderScratch& scratch, uint32_t* used) {
  const uint32_t coded = coded_length(length);
  if (size < 4) {
    std::memset(pcm, 0, coded);
    return false;
  }
  uint32_t cursor = 4;
  uint32_t written = 0;
  const FrameList frames = frame_lengths(length, frame_size(mode));
  if (!decode_frames(data, size, frames.begin(), frames.size(), mode, cursor, pcm, scratch,
                     written)) {
    std::memset(pcm + written, 0, coded - written);
    return false;
  }
  if (used) *used = cursor;
  return block_checksum(pcm, written) == load_le32(data);
}

namespace {

// A slot's input buffer (one record's block data), output buffer (its PCM) and frame
// scratch, in one allocation.
struct DecoderSlot {
  static size_t bytes() {
    return slot_bytes(kMaxRecordSize) + slot_bytes(kSlotPcmSize) +
           slot_bytes(sizeof(FrameDecoderScratch));
  }
  explicit DecoderSlot(bool huge_pages) : memory(allocate_slot_memory(bytes(), huge_pages)) {}
  SlotMemory memory;
  SlotCarver carver{memory.get()};
  uint8_t* input = carver.take(kMaxRecordSize);
  uint8_t* output = carver.take(kSlotPcmSize);
  FrameDecoderScratch* scratch = carver.take_object<FrameDecoderScratch>();
  BlockRecord record;         // where its block data came from, `size` bytes of it in `input`
  bool read_in_code = false;  // its block data is read by the code step, at record.data_at
  bool decoded = false;       // its frames decoded with a matching checksum
  bool exact = false;         // and took `size` bytes
  uint32_t tail_from = 0;     // the last block: where in its data the trailing bytes begin
};

}  // namespace

bool decode_payload(const HeaderRecord& header, uint16_t threads, Reader& in, Writer& out,
                    const CorruptBlockReport& report) {
  const std::vector<uint32_t> blocks = block_lengths(header.data_size);
  const uint32_t count = static_cast<uint32_t>(blocks.size());
  const bool seekable = in.can_read_at() && in.remaining() >= 0;
  uint64_t position = in.position();  // where the next byte read from `in` stands
  const uint64_t first = position;    // the first record
  const uint64_t end = seekable ? position + static_cast<uint64_t>(in.remaining()) : 0;
  const ReadAt read_at = [&in](uint64_t offset, uint8_t* dst, size_t size) {
    return in.read_at(offset, dst, size);
  };
  // A seekable input is planned before the first record is read; a stream is read in order.
  RecordPlan plan;
  std::unique_ptr<StreamRecords> stream;
  if (seekable) {
    plan = plan_records(header, position, end, read_at);
  } else {
    stream = std::make_unique<StreamRecords>(header, in);
  }

  const uint32_t slot_count = pipeline_slot_count(count, threads);
  // A slot's memory is taken at its first load, and again after a retire.
  std::vector<std::optional<DecoderSlot>> slots(slot_count);
  const bool huge_pages = huge_pages_pay(count, slot_count);
  // A seekable input on workers: each worker reads its own record where the plan puts it, and
  // the reading thread only moves on (reporting progress, stopping on a cancel).
  const bool workers_read = seekable && slot_count > 1 && in.reads_at_from_any_thread();
  // A sink in memory takes the PCM where it ends up: each block is decoded into its place there
  // (no copy from a slot, the pages first touched on the workers), the stores write nothing.
  std::vector<uint64_t> pcm_at(count + 1, 0);  // where each block's PCM begins
  for (uint32_t b = 0; b < count; ++b) pcm_at[b + 1] = pcm_at[b] + coded_length(blocks[b]);
  uint8_t* const in_place = out.extend_in_place(pcm_at[count]);
  const auto pcm_of = [&](uint32_t s, uint32_t b) {
    return in_place ? in_place + pcm_at[b] : slots[s]->output;
  };

  const auto load = [&](uint32_t s, uint32_t b) {
    if (!slots[s]) slots[s].emplace(huge_pages);
    DecoderSlot& slot = *slots[s];
    slot.read_in_code = false;
    if (!seekable) {
      slot.record = stream->read(b, slot.input);
      return;
    }
    slot.record = plan.records[b];
    BlockRecord& r = slot.record;
    if (r.placement == Placement::none) return;
    if (r.data_at < position) {  // not met in a plan: its records ascend
      r.size = r.available = static_cast<uint32_t>(read_at(r.data_at, slot.input, r.size));
      return;
    }
    if (r.data_at > position) position += in.skip(static_cast<size_t>(r.data_at - position));
    // A last record placed by the lengths is read on, as far as the largest record: for its
    // frames past a length too small, and the trailing bytes that follow it.
    const bool read_on = b + 1 == count && r.placement == Placement::chained;
    slot.read_in_code = workers_read && !read_on;
    const size_t got = slot.read_in_code
                           ? in.skip(r.size)
                           : read_fully(in, slot.input, read_on ? kMaxRecordSize - 4 : r.size);
    position += got;
    r.available = static_cast<uint32_t>(got);
    r.size = std::min(r.size, r.available);
  };

  const auto code = [&](uint32_t s, uint32_t b) {
    DecoderSlot& slot = *slots[s];
    const BlockRecord& r = slot.record;
    slot.decoded = slot.exact = false;
    slot.tail_from = 0;
    if (r.placement == Placement::none) {
      if (in_place) std::memset(pcm_of(s, b), 0, coded_length(blocks[b]));
      return;
    }
    if (slot.read_in_code) {  // as far as the file reaches now: it may have shrunk
      BlockRecord& read = slot.record;
      read.size = read.available = static_cast<uint32_t>(in.read_at(r.data_at, slot.input, r.size));
    }
    uint8_t* const pcm = pcm_of(s, b);
    uint32_t used = 0;
    slot.decoded =
        decode_block(slot.input, r.size, blocks[b], header.mode, pcm, *slot.scratch, &used);
    slot.exact = slot.decoded && used == r.size;
    slot.tail_from = r.size;  // after its stated end, spare bytes and all
    if (slot.decoded || b + 1 != count || r.placement != Placement::chained) return;
    // A last record whose frames do not decode inside its length may decode read on (a length
    // too small): its PCM is then kept, still reported, and the trailing bytes follow its frames.
    used = 0;
    if (r.available > r.size &&
        !decode_block(slot.input, r.available, blocks[b], header.mode, pcm, *slot.scratch, &used))
      used = 0;
    if (used > r.size) {
      slot.decoded = true;
      slot.tail_from = used;
    } else {
      // Decoded again as it was, for the PCM of the frames before the damage.
      decode_block(slot.input, r.size, blocks[b], header.mode, pcm, *slot.scratch);
    }
  };

  PlacementCheck check;
  std::vector<uint32_t> pending;  // sound once the last block proves the lengths
  bool all_sound = true;
  bool last_reported = false;
  bool last_decoded = false;
  uint64_t tail_at = plan.tail_at;  // a seekable input: where the trailing bytes begin
  std::vector<uint8_t> tail_lead;   // bytes read with the last record that follow it
  const auto store = [&](uint32_t s, uint32_t b) {
    DecoderSlot& slot = *slots[s];
    const BlockRecord& r = slot.record;
    const PlacementCheck::Verdict verdict = check.check(r, slot.decoded, slot.exact);
    if (verdict == PlacementCheck::pending) pending.push_back(b);
    if (verdict == PlacementCheck::damaged) {
      all_sound = false;
      if (b + 1 == count) last_reported = true;
      report(b, blocks[b]);
    }
    if (b + 1 == count) last_decoded = slot.decoded;
    if (b + 1 == count && (!seekable || r.placement == Placement::chained)) {
      const uint32_t from = std::min(slot.tail_from, r.available);
      tail_lead.assign(slot.input + from, slot.input + r.available);
      tail_at = r.data_at + from;
    }
    if (in_place) return;  // decoded where it belongs
    // Blocks with no record are zeros: a file makes them a hole.
    if (r.placement == Placement::none) return out.write_zeros(coded_length(blocks[b]));
    out.write(slot.output, coded_length(blocks[b]));
  };
  // A slot done with its blocks gives its memory back (for the next file of a batch).
  const auto retire = [&](uint32_t s, uint32_t) { slots[s].reset(); };
  run_block_pipeline(count, threads, load, code, store, store_thread_for(out), retire);
  slots.clear();

  // The trailing bytes, and first the bytes of an incomplete last sample pair.
  Reader* tail = &in;
  const bool last_chained =
      plan.records.empty() || plan.records.back().placement == Placement::chained;
  if (!seekable) {
    stream->hand_back(tail_lead.data(), tail_lead.size());
    tail_lead.clear();
    tail = &stream->stream();
  } else {
    // A last record that did not decode where the lengths put it (they slipped before it): the
    // trailing bytes follow the last record found after that place, if one is.
    // It is looked for just before that place (bytes lost before it), then a record before.
    const uint64_t last_at = plan.records.empty() ? first : plan.records.back().data_at - 4;
    const auto back = [&](uint64_t n) { return std::max(first, last_at - std::min(last_at, n)); };
    if (last_chained && !last_decoded &&
        (last_record_after(header, back(8192), end, read_at, &tail_at) ||
         last_record_after(header, back(kMaxRecordSize), end, read_at, &tail_at))) {
      tail_lead.clear();
      if (tail_at < position) {
        tail_lead.resize(static_cast<size_t>(position - tail_at));
        tail_lead.resize(read_at(tail_at, tail_lead.data(), tail_lead.size()));
      }
    }
    if ((!last_chained || tail_lead.empty()) && tail_at > position)
      position += in.skip(static_cast<size_t>(tail_at - position));
  }
  MemoryReader lead_reader(tail_lead.data(), tail_lead.size());
  if (!pending.empty()) {
    // Blocks after a record that did not decode were placed by the lengths; they stand when the
    // last record decoded and nothing after it passes for the last record (the count was off).
    const bool tail_is_record =
        seekable ? starts_record(read_at, tail_at, end, blocks.back(), header.mode)
                 : stream->tail_is_record();
    if (!check.pending_sound(tail_is_record)) {
      all_sound = false;
      for (const uint32_t b : pending) report(b, blocks[b]);
      if (pending.back() + 1 == count) last_reported = true;
    }
  }
  uint8_t leftover[kBytesPerPair] = {};
  const size_t wanted = header.data_size % kBytesPerPair;
  size_t got = read_fully(lead_reader, leftover, wanted);
  if (got < wanted) got += read_fully(*tail, leftover + got, wanted - got);
  if (got != wanted) {
    all_sound = false;
    if (!last_reported) report(count - 1, blocks.back());
  }
  out.write(leftover, wanted);
  copy_rest(lead_reader, out);
  copy_rest(*tail, out);
  return all_sound;
}

}  // namespace orlex
