// The seekable decoder: a walk of the record lengths, whole blocks decoded ahead on workers,
// single frames located by their section lengths.
// SPDX-License-Identifier: MIT
#include "decoder/seekable_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "decoder/container_reader.h"

namespace orlex {
namespace {

constexpr uint64_t kPairsPerBlock = kBlockSize / kBytesPerPair;

void copy_samples(const uint8_t* pcm, size_t n, int16_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, pcm, n * kBytesPerPair);
  } else {
    for (size_t i = 0; i < 2 * n; ++i) out[i] = static_cast<int16_t>(load_le16(pcm + 2 * i));
  }
}

}  // namespace

// One block's record and PCM, decoded whole, on a worker or the calling thread.
// A buffer of bytes not initialised, so that a crop pays for no zeroing: the decoder writes
// every byte it reads back.
struct SeekableDecoder::ByteBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t used = 0, capacity = 0;
  uint8_t* data() { return bytes.get(); }
  const uint8_t* data() const { return bytes.get(); }
  size_t size() const { return used; }
  void resize(size_t n) {
    if (n > capacity) {
      bytes.reset(new uint8_t[n]);
      capacity = n;
    }
    used = n;
  }
};

struct SeekableDecoder::BlockSlot {
  int64_t block = -1;
  bool done = true;      // false while a worker decodes it
  bool sound = false;    // its frames decoded, filled the record exactly, matched the checksum
  bool flagged = false;  // its length or place was inconsistent: reported whatever it holds
  uint64_t used_at = 0;
  ByteBuffer record;         // the record after its length field
  uint32_t record_size = 0;  // bytes of it the input held
  uint32_t stated_size = 0;  // what its length field says (after the field)
  ByteBuffer pcm;
  std::unique_ptr<FrameDecoderScratch> scratch;
};

// The block being read frame by frame (check off): frames located by their lengths and decoded
// one at a time, as reads reach them.
struct SeekableDecoder::FrameBlock {
  int64_t block = -1;
  ByteBuffer record;
  uint32_t record_size = 0;
  FrameList frames;
  std::vector<uint32_t> starts;  // where each frame starts in the record, as far as located
  std::vector<uint8_t> state;    // per frame: 0 not decoded, 1 decoded, 2 damaged (zeros)
  bool damaged = false;
  bool flagged = false;  // its length or place was inconsistent
  ByteBuffer pcm;
  std::unique_ptr<FrameDecoderScratch> scratch;
};

SeekableDecoder::SeekableDecoder(std::unique_ptr<RecordSource> source, SeekableSettings settings)
    : source_(std::move(source)),
      settings_(std::move(settings)),
      frame_block_(std::make_unique<FrameBlock>()) {
  SourceReader reader(*source_);
  read_container_header(reader, header_);
  next_offset_ = reader.position();
  lengths_ = block_lengths(header_.data_size);
  pairs_ = header_.data_size / kBytesPerPair;
  reported_.assign(lengths_.size(), 0);
  if (source_->can_seek()) {  // every record placed once: by the lengths, or proved
    // The plan reads each length field twice (the walk, then the placing): the second time
    // from here, not the source.
    std::unordered_map<uint64_t, uint32_t> fields;
    plan_ = plan_records(header_, next_offset_, static_cast<uint64_t>(source_->size()),
                         [this, &fields](uint64_t offset, uint8_t* dst, size_t size) {
                           if (size != 4) return source_->read_at(offset, dst, size);
                           const auto known = fields.find(offset);
                           if (known != fields.end()) {
                             store_le32(dst, known->second);
                             return size_t{4};
                           }
                           const size_t got = source_->read_at(offset, dst, size);
                           if (got == 4) fields.emplace(offset, load_le32(dst));
                           return got;
                         });
    for (const BlockRecord& r : plan_->records) placed_ += r.placement != Placement::none;
  }
  // Workers decode the blocks after the one being read: never more of them than such blocks.
  const unsigned workers = std::min<unsigned>(settings_.threads, block_count() - 1);
  const bool ahead = settings_.threads > 1 && workers > 0 && settings_.check;
  slots_.resize(ahead ? workers + 1u : 1u);
  if (ahead) pool_ = std::make_unique<WorkerPool>(workers);
}

SeekableDecoder::~SeekableDecoder() {
  pool_.reset();  // the jobs still running end before their slots go
}

bool SeekableDecoder::seek(uint64_t pair) {
  if (pair > pairs_ || (!source_->can_seek() && pair < position_)) return false;
  position_ = pair;
  return true;
}

uint32_t SeekableDecoder::block_of(uint64_t pair) const {
  return static_cast<uint32_t>(std::min<uint64_t>(pair / kPairsPerBlock, block_count() - 1));
}

// A source read front to back: extends the table of offsets_ through block b. Block j + 1 is
// placed only where record j's frames, found by their lengths, fill it exactly (a length that
// covers the next record, or falls short, would put later records at the wrong blocks); a
// record passed over is read for that. A length that cannot be a record, or frames that do not
// fill theirs, end the walk: the blocks from there have no proved place.
void SeekableDecoder::walk_to(uint32_t b) {
  while (!walk_ended_ && offsets_.size() <= b) {
    if (!offsets_.empty() && !filled_.count(offsets_.size() - 1)) {
      const uint32_t j = static_cast<uint32_t>(offsets_.size() - 1);
      std::vector<uint8_t> record(static_cast<size_t>(next_offset_ - offsets_[j] - 4));
      const size_t got = source_->read_at(offsets_[j] + 4, record.data(), record.size());
      filled_[j] =
          got == record.size() && frames_fill(record.data(), static_cast<uint32_t>(got), j);
    }
    if (!offsets_.empty() && !filled_[offsets_.size() - 1]) {
      walk_ended_ = true;
      break;
    }
    uint8_t field[4];
    if (source_->read_at(next_offset_, field, 4) != 4) {
      walk_ended_ = true;
      break;
    }
    const uint32_t record = load_le32(field);
    if (!record_length_in_range(record)) {
      walk_ended_ = true;
      break;
    }
    offsets_.push_back(next_offset_);
    next_offset_ += record;
  }
}

// Whether the frames of block b, found by their lengths from after the checksum, end exactly at
// the end of `size` bytes of its record: no spare bytes, no frame running past it.
bool SeekableDecoder::frames_fill(const uint8_t* record, uint32_t size, uint32_t b) const {
  uint32_t cursor = 4;
  for (const uint32_t f : frame_lengths(lengths_[b], frame_size(header_.mode)))
    if (!skip_frame(record, size, f / kBytesPerPair, header_.mode, cursor)) return false;
  return cursor == size;
}

// Reads block b's record into `record` (calling thread). False when the block has no place.
bool SeekableDecoder::read_record(uint32_t b, ByteBuffer& record, uint32_t& got, uint32_t& stated,
                                  bool& flagged) {
  flagged = false;
  if (plan_) {
    const BlockRecord& r = plan_->records[b];
    if (r.placement == Placement::none) return false;
    stated = r.size;
    flagged = r.flagged;
    record.resize(stated);
    got = static_cast<uint32_t>(source_->read_at(r.data_at, record.data(), stated));
    flagged = flagged || got != stated || !frames_fill(record.data(), got, b);
    return true;
  }
  walk_to(b);
  if (b >= offsets_.size()) return false;
  const uint64_t at = offsets_[b];
  stated =
      static_cast<uint32_t>((b + 1 < offsets_.size() ? offsets_[b + 1] : next_offset_) - at) - 4;
  record.resize(stated);
  got = static_cast<uint32_t>(source_->read_at(at + 4, record.data(), stated));
  if (!filled_.count(b)) filled_[b] = got == stated && frames_fill(record.data(), got, b);
  flagged = !filled_[b];
  return true;
}

void SeekableDecoder::report(uint32_t b) {
  if (reported_[b]) return;
  reported_[b] = 1;
  if (settings_.report) settings_.report(b, lengths_[b]);
}

// Loads block b into `slot` and decodes it there or on a worker.
void SeekableDecoder::load(BlockSlot& slot, uint32_t b) {
  slot.block = b;
  slot.used_at = ++tick_;
  const uint32_t length = coded_length(lengths_[b]);
  if (slot.pcm.size() < kMaxBlockSize) slot.pcm.resize(kMaxBlockSize);
  if (!slot.scratch) slot.scratch = std::unique_ptr<FrameDecoderScratch>(new FrameDecoderScratch);
  if (!read_record(b, slot.record, slot.record_size, slot.stated_size, slot.flagged)) {
    std::memset(slot.pcm.data(), 0, length);
    slot.sound = false;
    slot.done = true;
    return;
  }
  const Mode mode = header_.mode;
  auto job = [&slot, length = lengths_[b], mode] {
    uint32_t used = 0;
    slot.sound = decode_block(slot.record.data(), slot.record_size, length, mode, slot.pcm.data(),
                              *slot.scratch, &used) &&
                 slot.record_size == slot.stated_size && used == slot.stated_size && !slot.flagged;
  };
  if (pool_) {
    pool_->submit(job, &slot.done);
  } else {
    job();
    slot.done = true;
  }
}

SeekableDecoder::BlockSlot* SeekableDecoder::find(uint32_t b) {
  for (BlockSlot& s : slots_)
    if (s.block == b) return &s;
  return nullptr;
}

bool SeekableDecoder::decoded(const BlockSlot& s) const {
  return !pool_ || pool_->finished(&s.done);
}

// A slot to load into that holds none of blocks [keep, keep_end): the least recently used.
SeekableDecoder::BlockSlot* SeekableDecoder::free_slot(uint32_t keep, uint32_t keep_end) {
  BlockSlot* best = nullptr;
  for (BlockSlot& s : slots_) {
    if (!decoded(s) || (s.block >= keep && s.block < keep_end)) continue;
    if (!best || s.used_at < best->used_at) best = &s;
  }
  return best;
}

// Block b decoded whole and checked; with workers, the blocks after it decoding meanwhile.
const SeekableDecoder::BlockSlot& SeekableDecoder::checked_block(uint32_t b) {
  BlockSlot* slot = find(b);
  const uint32_t ahead = pool_ ? static_cast<uint32_t>(slots_.size() - 1) : 0;
  const uint32_t window_end = std::min(block_count(), b + 1 + ahead);
  if (!slot) {
    slot = free_slot(b, window_end);
    if (!slot) {  // every slot busy ahead of b: wait for them
      for (BlockSlot& s : slots_) pool_->wait(&s.done);
      slot = free_slot(b, window_end);
    }
    load(*slot, b);
  }
  slot->used_at = ++tick_;
  for (uint32_t j = b + 1; j < window_end; ++j) {
    if (find(j)) continue;
    BlockSlot* next = free_slot(b, window_end);
    if (!next) break;
    load(*next, j);
  }
  if (pool_) pool_->wait(&slot->done);
  return *slot;
}

// Frames [first, last] of block b decoded (check off); false when one of them is damaged.
bool SeekableDecoder::frames_of(uint32_t b, uint32_t first, uint32_t last) {
  FrameBlock& f = *frame_block_;
  if (f.block != b) {
    f.block = b;
    f.frames = frame_lengths(lengths_[b], frame_size(header_.mode));
    f.starts.assign(1, 4);  // the checksum before the first frame
    f.state.assign(f.frames.size(), 0);
    f.damaged = false;
    if (f.pcm.size() < kMaxBlockSize) f.pcm.resize(kMaxBlockSize);
    if (!f.scratch) f.scratch = std::unique_ptr<FrameDecoderScratch>(new FrameDecoderScratch);
    uint32_t stated = 0;
    if (!read_record(b, f.record, f.record_size, stated, f.flagged))
      std::fill(f.state.begin(), f.state.end(), 2);  // no place: every frame damaged
  }
  bool sound = !f.flagged;
  uint32_t offset = 0;
  for (uint32_t k = 0; k < first; ++k) offset += f.frames[k];
  // Frames up to j located by skipping the ones before; where a skip fails, the frames from
  // there are damaged.
  const auto locate = [&f, this](uint32_t j) {
    while (f.starts.size() <= j && f.state[f.starts.size()] != 2) {
      uint32_t cursor = f.starts.back();
      if (!skip_frame(f.record.data(), f.record_size, f.frames[f.starts.size() - 1] / kBytesPerPair,
                      header_.mode, cursor)) {
        for (size_t i = f.starts.size(); i < f.state.size(); ++i) f.state[i] = 2;
        return;
      }
      f.starts.push_back(cursor);
    }
  };
  for (uint32_t k = first; k <= last; offset += f.frames[k], ++k) {
    const uint32_t n = f.frames[k] / kBytesPerPair;
    // Two frames of one length both needed: decoded together, their syntheses side by side.
    const bool pair =
        k < last && f.frames[k + 1] == f.frames[k] && f.state[k] == 0 && f.state[k + 1] == 0;
    if (f.state[k] == 0) locate(pair ? k + 1 : k);
    if (f.state[k] == 0 && pair && k + 1 < f.starts.size()) {
      uint32_t cursor = f.starts[k];
      uint32_t decoded = 0;
      decode_frame_pair(f.record.data(), f.record_size, n, header_.mode, cursor,
                        f.pcm.data() + offset, *f.scratch, decoded);
      f.state[k] = decoded >= 1 ? 1 : 2;
      if (decoded == 1) f.state[k + 1] = 2;
      if (decoded == 2) {
        f.state[k + 1] = 1;
        if (k + 2 == f.starts.size()) f.starts.push_back(cursor);
      }
    } else if (f.state[k] == 0) {
      uint32_t cursor = k < f.starts.size() ? f.starts[k] : 0;
      const bool ok =
          k < f.starts.size() && decode_frame(f.record.data(), f.record_size, n, header_.mode,
                                              cursor, f.pcm.data() + offset, *f.scratch);
      f.state[k] = ok ? 1 : 2;
      if (ok && k + 1 == f.starts.size()) f.starts.push_back(cursor);
    }
    if (f.state[k] == 2) {
      std::memset(f.pcm.data() + offset, 0, f.frames[k] - f.frames[k] % kBytesPerPair);
      f.damaged = true;
    }
    sound = sound && f.state[k] == 1;
  }
  return sound;
}

orlex_status SeekableDecoder::read(int16_t* samples, size_t want, size_t& got) {
  got = 0;
  bool damaged = false;
  while (got < want && position_ < pairs_) {
    const uint32_t b = block_of(position_);
    const uint64_t start = uint64_t{b} * kPairsPerBlock;
    const uint64_t in_block = position_ - start;
    const uint64_t block_pairs = lengths_[b] / kBytesPerPair;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want - got, block_pairs - in_block));
    const uint8_t* pcm;
    bool sound;
    if (settings_.check) {
      const BlockSlot& slot = checked_block(b);
      pcm = slot.pcm.data();
      sound = slot.sound;
    } else {
      const FrameList frames = frame_lengths(lengths_[b], frame_size(header_.mode));
      uint32_t first = 0, last = 0;
      uint64_t from = in_block * kBytesPerPair, to = (in_block + n) * kBytesPerPair - 1;
      uint64_t at = 0;
      for (uint32_t k = 0; k < frames.size(); at += frames[k], ++k) {
        if (from >= at && from < at + frames[k]) first = k;
        if (to >= at && to < at + frames[k]) last = k;
      }
      sound = frames_of(b, first, last);
      pcm = frame_block_->pcm.data();
    }
    copy_samples(pcm + in_block * kBytesPerPair, n, samples + 2 * got);
    if (!sound) {
      damaged = true;
      report(b);
    }
    got += n;
    position_ += n;
    if (settings_.progress && settings_.progress(got, want)) return ORLEX_CANCELLED;
  }
  return damaged ? ORLEX_DAMAGED : ORLEX_OK;
}

}  // namespace orlex
