// The decoder block pipeline: records read in order, decoded and checked on workers, PCM written in
// order.
// SPDX-License-Identifier: MIT
#include "decoder/decode_payload.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/io/block_pipeline.h"
#include "common/io/slot_memory.h"
#include "decoder/decode_frame.h"

namespace orlex {

// A worker slot's output buffer: the PCM of one block, with room to spare.
constexpr uint32_t kSlotPcmSize = 2097152;
static_assert(kMaxBlockSize <= kSlotPcmSize);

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
  // Frames of the same length go two at a time, their syntheses side by side.
  for (auto f = frames.begin(); f != frames.end();) {
    const uint32_t n = *f / kBytesPerPair;
    bool ok;
    if (f + 1 != frames.end() && f[1] == *f) {
      uint32_t decoded = 0;
      ok = decode_frame_pair(data, size, n, mode, cursor, pcm + written, scratch, decoded);
      written += decoded * n * kBytesPerPair;
      f += 2;
    } else {
      ok = decode_frame(data, size, n, mode, cursor, pcm + written, scratch);
      if (ok) written += n * kBytesPerPair;
      ++f;
    }
    if (!ok) {
      std::memset(pcm + written, 0, coded - written);
      return false;
    }
  }
  if (used) *used = cursor;
  return static_cast<uint32_t>(XXH3_64bits(pcm, written)) == load_le32(data);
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
  uint32_t data_size = 0;        // bytes of block data read into `input`
  bool length_in_range = false;  // the record length field was one a record can have
  bool record_complete = false;  // and the file held all of the record
  bool input_ended = false;      // the file ended before the record's length field
  uint32_t used = 0;             // where the block's frames end in its data, when it decodes
};

// Reads and drops `size` bytes; returns how many there were.
uint64_t skip_bytes(Reader& in, uint64_t size, uint8_t* scratch, size_t scratch_size) {
  uint64_t skipped = 0;
  while (skipped < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(scratch_size, size - skipped));
    const size_t got = read_fully(in, scratch, want);
    skipped += got;
    if (got < want) break;
  }
  return skipped;
}

// The block stream read front to back, with bytes that can be handed back to be
// read again: the look at the next record's length field, and what a search
// after a damaged record read beyond the record it found.
class RecordStream final : public Reader {
 public:
  explicit RecordStream(Reader& in) : in_(in) {}
  size_t read_some(uint8_t* dst, size_t size) override {
    if (at_ == back_.size()) return in_.read_some(dst, size);
    const size_t n = std::min(size, back_.size() - at_);
    std::memcpy(dst, back_.data() + at_, n);
    at_ += n;
    if (at_ == back_.size()) back_.clear(), at_ = 0;
    return n;
  }
  // `bytes` are read again before anything that follows them.
  void hand_back(const uint8_t* bytes, size_t size) {
    back_.erase(back_.begin(), back_.begin() + static_cast<ptrdiff_t>(at_));
    at_ = 0;
    back_.insert(back_.begin(), bytes, bytes + size);
  }

 private:
  Reader& in_;
  std::vector<uint8_t> back_;
  size_t at_ = 0;
};

// Finding the next record after a damaged one. Records carry no index, so the
// search starts where the damaged record's data starts: the first position there
// whose record length is plausible, whose next record's length is plausible too,
// and whose block decodes and matches its checksum is the next block's record.
// Bounded per damaged block: a window of two largest records, kMaxAttempts decodes.
class Resync {
 public:
  static constexpr uint32_t kMaxAttempts = 32;
  static constexpr size_t kWindow = 2 * size_t{kMaxRecordSize} + 8;

  // `consumed` are the bytes already read after the damaged record's length field;
  // the stream continues after them. Leaves the stream at the record found for
  // block `target` (of PCM length `length`; `last`: no record follows it) and
  // returns true; or leaves it where it was (after `consumed`) and returns false.
  bool find(RecordStream& stream, const uint8_t* consumed, size_t consumed_size, uint32_t length,
            bool last, Mode mode) {
    if (!scratch_) {
      scratch_ = std::make_unique<FrameDecoderScratch>();
      pcm_.resize(kSlotPcmSize);
    }
    window_.assign(consumed, consumed + consumed_size);
    const size_t before = window_.size();
    window_.resize(std::max(kWindow, before));
    window_.resize(before + read_fully(stream, window_.data() + before, window_.size() - before));
    const uint8_t* w = window_.data();
    const size_t size = window_.size();
    // The input ends inside the window: the last record ends at most the trailing
    // bytes and an incomplete pair before its end.
    const bool ended = size < std::max(kWindow, before);
    constexpr size_t kMaxTail = 65536 + kBytesPerPair;
    uint32_t attempts = 0;
    // A record cannot start inside the damaged record's checksum.
    for (size_t p = 4; p + kRecordHeaderSize <= size && attempts < kMaxAttempts; ++p) {
      const uint32_t record = load_le32(w + p);
      if (!record_length_in_range(record) || p + record > size) continue;
      if (!last && p + record + 4 <= size && !record_length_in_range(load_le32(w + p + record)))
        continue;
      if (last && ended && size - (p + record) > kMaxTail) continue;
      ++attempts;
      if (decode_block(w + p + 4, record - 4, length, mode, pcm_.data(), *scratch_)) {
        stream.hand_back(w + p, size - p);
        return true;
      }
    }
    stream.hand_back(w + before, size - before);
    return false;
  }

  // Whether record data[0..size) decodes to a block of `length` bytes of PCM;
  // *used is then where its frames end.
  bool sound(const uint8_t* data, uint32_t size, uint32_t length, Mode mode, uint32_t* used) {
    if (!scratch_) {
      scratch_ = std::make_unique<FrameDecoderScratch>();
      pcm_.resize(kSlotPcmSize);
    }
    return decode_block(data, size, length, mode, pcm_.data(), *scratch_, used);
  }

 private:
  std::unique_ptr<FrameDecoderScratch> scratch_;  // made at the first damaged record
  std::vector<uint8_t> pcm_;
  std::vector<uint8_t> window_;
};

}  // namespace

bool decode_payload(const HeaderRecord& header, uint16_t threads, Reader& in, Writer& out,
                    const CorruptBlockReport& report) {
  const std::vector<uint32_t> blocks = block_lengths(header.data_size);
  const uint32_t count = static_cast<uint32_t>(blocks.size());
  const uint32_t slot_count = pipeline_slot_count(count, threads);
  // A slot's memory is taken at its first load, and again after a retire.
  std::vector<std::optional<DecoderSlot>> slots(slot_count);
  const bool huge_pages = huge_pages_pay(count, slot_count);
  std::atomic<bool> all_sound{true};
  std::atomic<bool> last_damaged{false};

  RecordStream stream(in);
  Resync resync;
  const auto load = [&](uint32_t s, uint32_t b) {
    if (!slots[s]) slots[s].emplace(huge_pages);
    DecoderSlot& slot = *slots[s];
    slot.length_in_range = slot.record_complete = false;
    slot.data_size = 0;
    uint8_t length_field[4];
    slot.input_ended = read_fully(stream, length_field, 4) != 4;
    if (slot.input_ended) return;  // the file ends before this record
    const uint32_t record = load_le32(length_field);
    const bool followed = b + 1 < count;  // by another record
    if (!record_length_in_range(record)) {
      // This block is lost; the next one is looked for right after this length field.
      if (followed && resync.find(stream, nullptr, 0, blocks[b + 1], b + 2 == count, header.mode))
        return;
      if (!followed) {
        // The last record: still reported, but when its frames decode from right
        // after the length field, its PCM is kept and the trailing bytes follow it.
        const size_t got = read_fully(stream, slot.input, kMaxRecordSize);
        uint32_t used = 0;
        if (resync.sound(slot.input, static_cast<uint32_t>(got), blocks[b], header.mode, &used) &&
            used <= got) {
          slot.data_size = used;
          slot.length_in_range = true;  // the record_complete = false reports it
          stream.hand_back(slot.input + used, got - used);
          return;
        }
        stream.hand_back(slot.input, got);
      }
      // None found: the record is taken as it comes and passed over.
      if (record > 4) skip_bytes(stream, record - 4, slot.input, kMaxRecordSize);
      return;
    }
    // With the record, the next one's length field: it must be plausible where
    // this record says it ends. It is handed back, to be read with its record.
    const uint32_t data = record - 4;
    const size_t want = data + (followed ? 4 : 0);  // at most kMaxRecordSize
    const size_t got = read_fully(stream, slot.input, want);
    slot.data_size = static_cast<uint32_t>(std::min<size_t>(got, data));
    slot.length_in_range = true;
    slot.record_complete = got >= data;
    if (got == want && (!followed || record_length_in_range(load_le32(slot.input + data)))) {
      if (followed) stream.hand_back(slot.input + data, 4);
      return;
    }
    // This record's length is wrong (the file ends before it does, or the next
    // length field is implausible), or the next one's is. When this block decodes,
    // its frames tell where it really ends: the next record is read from there (the
    // next one's own damage is found at its load). Otherwise the next record is
    // looked for inside and after this one.
    uint32_t used = 0;
    if (resync.sound(slot.input, slot.data_size, blocks[b], header.mode, &used) && used <= got) {
      slot.record_complete = true;
      slot.data_size = used;  // the record as its frames have it
      stream.hand_back(slot.input + used, got - used);
      return;
    }
    if (!followed) return;
    resync.find(stream, slot.input, got, blocks[b + 1], b + 2 == count, header.mode);
  };

  const auto code = [&](uint32_t s, uint32_t b) {
    DecoderSlot& slot = *slots[s];
    bool sound = false;
    if (slot.length_in_range) {  // a record cut short still gives the frames it holds
      sound = decode_block(slot.input, slot.data_size, blocks[b], header.mode, slot.output,
                           *slot.scratch, &slot.used) &&
              slot.record_complete;
    } else if (!slot.input_ended) {
      std::memset(slot.output, 0, coded_length(blocks[b]));
    }
    if (!sound) {
      all_sound = false;
      if (b + 1 == count) last_damaged = true;
      report(b, blocks[b]);
    }
  };
  uint32_t last_slot = 0;
  const auto store = [&](uint32_t s, uint32_t b) {
    if (b + 1 == count) last_slot = s;
    // After the end of the input every block is zeros: a file makes them a hole.
    if (slots[s]->input_ended) return out.write_zeros(coded_length(blocks[b]));
    out.write(slots[s]->output, coded_length(blocks[b]));
  };
  // A slot done with its blocks gives its memory back (for the next file of a batch).
  const auto retire = [&](uint32_t s, uint32_t) { slots[s].reset(); };
  run_block_pipeline(count, threads, load, code, store,
                     out.writes_from_any_thread() ? StoreThread::kWriter : StoreThread::kCalling,
                     retire);
  // Where the last record really ends, the trailing bytes begin: before its end
  // when its frames end sooner (a length field too large), after it when the frames
  // of a damaged one, read on into the bytes that follow, end there (too small).
  const DecoderSlot& last = *slots[last_slot];
  if (!last_damaged && last.length_in_range && last.used < last.data_size) {
    stream.hand_back(last.input + last.used, last.data_size - last.used);
  } else if (last_damaged && last.record_complete) {
    std::vector<uint8_t> longer(last.input, last.input + last.data_size);
    const size_t more = kMaxRecordSize - longer.size();
    longer.resize(kMaxRecordSize);
    const size_t got = read_fully(stream, longer.data() + last.data_size, more);
    longer.resize(last.data_size + got);
    uint32_t used = 0;
    const bool sound = resync.sound(longer.data(), static_cast<uint32_t>(longer.size()),
                                    blocks.back(), header.mode, &used) &&
                       used > last.data_size;
    const size_t from = sound ? used : last.data_size;
    stream.hand_back(longer.data() + from, longer.size() - from);
  }
  slots.clear();

  // The bytes of an incomplete last sample pair lead the trailing bytes. When the
  // file ends before them, the last block is damaged: they are zero-filled.
  uint8_t leftover[kBytesPerPair] = {};
  const size_t wanted = header.data_size % kBytesPerPair;
  if (read_fully(stream, leftover, wanted) != wanted) {
    all_sound = false;
    if (!last_damaged) report(count - 1, blocks.back());
  }
  out.write(leftover, wanted);
  copy_rest(stream, out);
  return all_sound;
}

}  // namespace orlex
