// The decoder block pipeline: records read in order, decoded and checked on workers, PCM written in
// order.
#include "decoder/decode_payload.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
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
                  FrameDecoderScratch& scratch) {
  const uint32_t coded = coded_length(length);
  if (size < 4) {
    std::memset(pcm, 0, coded);
    return false;
  }
  uint32_t cursor = 4;
  uint32_t written = 0;
  for (const uint32_t f : frame_lengths(length, frame_size(mode))) {
    const uint32_t n = f / kBytesPerPair;
    if (!decode_frame(data, size, n, mode, cursor, pcm + written, scratch)) {
      std::memset(pcm + written, 0, coded - written);
      return false;
    }
    written += n * kBytesPerPair;
  }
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
  SlotMemory memory = allocate_slot_memory(bytes());
  SlotCarver carver{memory.get()};
  uint8_t* input = carver.take(kMaxRecordSize);
  uint8_t* output = carver.take(kSlotPcmSize);
  FrameDecoderScratch* scratch = carver.take_object<FrameDecoderScratch>();
  uint32_t data_size = 0;        // bytes of block data read into `input`
  bool length_in_range = false;  // the record length field was one a record can have
  bool record_complete = false;  // and the file held all of the record
  bool input_ended = false;      // the file ended before the record's length field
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

}  // namespace

bool decode_payload(const HeaderRecord& header, uint16_t threads, Reader& in, Writer& out,
                    const CorruptBlockReport& report) {
  const std::vector<uint32_t> blocks = block_lengths(header.data_size);
  const uint32_t count = static_cast<uint32_t>(blocks.size());
  std::vector<DecoderSlot> slots(pipeline_slot_count(count, threads));
  std::atomic<bool> all_sound{true};
  std::atomic<bool> last_damaged{false};

  const auto load = [&](uint32_t s, uint32_t) {
    DecoderSlot& slot = slots[s];
    slot.length_in_range = slot.record_complete = false;
    slot.data_size = 0;
    uint8_t length_field[4];
    slot.input_ended = read_fully(in, length_field, 4) != 4;
    if (slot.input_ended) return;  // the file ends before this record
    const uint32_t record = load_le32(length_field);
    if (record < kRecordHeaderSize || record > kMaxRecordSize) {
      // Out of range: the record is taken as it comes and passed over.
      if (record > 4) skip_bytes(in, record - 4, slot.input, kMaxRecordSize);
      return;
    }
    slot.data_size = static_cast<uint32_t>(read_fully(in, slot.input, record - 4));
    slot.length_in_range = true;
    slot.record_complete = slot.data_size == record - 4;
  };
  const auto code = [&](uint32_t s, uint32_t b) {
    DecoderSlot& slot = slots[s];
    bool sound = false;
    if (slot.length_in_range) {  // a record cut short still gives the frames it holds
      sound = decode_block(slot.input, slot.data_size, blocks[b], header.mode, slot.output,
                           *slot.scratch) &&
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
  const auto store = [&](uint32_t s, uint32_t b) {
    // After the end of the input every block is zeros: a file makes them a hole.
    if (slots[s].input_ended) return out.write_zeros(coded_length(blocks[b]));
    out.write(slots[s].output, coded_length(blocks[b]));
  };
  run_block_pipeline(count, threads, load, code, store);
  slots.clear();

  // The bytes of an incomplete last sample pair lead the trailing bytes. When the
  // file ends before them, the last block is damaged: they are zero-filled.
  uint8_t leftover[kBytesPerPair] = {};
  const size_t wanted = header.data_size % kBytesPerPair;
  if (read_fully(in, leftover, wanted) != wanted) {
    all_sound = false;
    if (!last_damaged) report(count - 1, blocks.back());
  }
  out.write(leftover, wanted);
  copy_rest(in, out);
  return all_sound;
}

}  // namespace orlex
