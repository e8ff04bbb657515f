// The seekable decoder: a walk of the record lengths, whole blocks decoded ahead on workers,
// single frames located by their section lengths.
// SPDX-License-Identifier: MIT
#include "decoder/seekable_decoder.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "common/format/block_checksum.h"
#include "common/format/bytes.h"
#include "common/format/format.h"
#include "common/pipeline/trace.h"
#include "decoder/container_reader.h"
#include "decoder/plan_cache.h"

namespace orlex {
namespace {

constexpr uint64_t kPairsPerBlock = kBlockSize / kBytesPerPair;

// n pairs of stored PCM (little-endian) as the caller's samples.
void put_samples(const uint8_t* pcm, size_t n, int16_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, pcm, n * kBytesPerPair);
  } else {
    for (size_t i = 0; i < 2 * n; ++i) out[i] = static_cast<int16_t>(load_le16(pcm + 2 * i));
  }
}
void put_samples(const uint8_t* pcm, size_t n, float* out) {
  for (size_t i = 0; i < 2 * n; ++i)
    out[i] = static_cast<float>(static_cast<int16_t>(load_le16(pcm + 2 * i))) * (1.0f / 32768.0f);
}

// Whether a block's decode may write the caller's samples itself: int16 stored as they lie.
template <typename Sample>
constexpr bool kDecodesInPlace =
    std::is_same_v<Sample, int16_t>&& std::endian::native == std::endian::little;

}  // namespace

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

// The buffers a block is decoded in: its record, its PCM (when not decoded straight into the
// caller's samples) and the frame scratch.
struct SeekableDecoder::BlockBuffers {
  ByteBuffer record;
  ByteBuffer pcm;
  std::unique_ptr<FrameDecoderScratch> scratch;
  size_t bytes() const {
    return record.capacity + pcm.capacity + (scratch ? sizeof(FrameDecoderScratch) : 0);
  }
};

namespace {

// What the decoders closed last leave for the next ones the process opens: their buffers (at
// most kMostKeptBytes) and one pool of idle worker threads. A program that opens a decoder for
// each crop or file would otherwise fault in and zero fresh pages for each (the allocator
// gives large blocks back to the system), on every worker at once, and start and join its
// threads, which together cost more than the decode of a short file on many threads.
constexpr size_t kMostKeptBytes = size_t{64} << 20;

class Kept {
 public:
  template <typename Buffers>
  void take(Buffers& into) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.empty()) return;
    bytes_ -= kept_.back().bytes();
    into = std::move(kept_.back());
    kept_.pop_back();
  }
  template <typename Buffers>
  void give(Buffers& from) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_ + from.bytes() > kMostKeptBytes || from.bytes() == 0) return;
    bytes_ += from.bytes();
    kept_.push_back(std::move(from));
  }
  // A pool of `workers` threads: the kept one when it has that size, else a new one (the kept
  // one then ended, so that no more idle threads stay than one pool's).
  std::unique_ptr<WorkerPool> take_pool(unsigned workers) {
    std::unique_ptr<WorkerPool> pool;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pool = std::move(pool_);
    }
    if (pool && pool->most() == workers) return pool;
    pool.reset();
    return std::make_unique<WorkerPool>(workers, true);
  }
  void give_pool(std::unique_ptr<WorkerPool> pool) {
    pool->settle();
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(pool, pool_);  // one kept before ends below, outside the lock
  }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  // In a forked child: the pool's threads are not there; it is left as it is, never used.
  void forget_pool() { static_cast<void>(pool_.release()); }

 private:
  std::mutex mutex_;
  std::vector<SeekableDecoder::BlockBuffers> kept_;
  size_t bytes_ = 0;
  std::unique_ptr<WorkerPool> pool_;
};

Kept& kept() {
  // Never destroyed: idle threads are not joined at the process's exit.
  static Kept* const kept = new Kept;
  // A process forked while another thread takes or gives (a data loader's workers) gets the
  // lock free, and no pool whose threads stayed behind.
  static const int forked = pthread_atfork([] { kept->lock(); }, [] { kept->unlock(); },
                                           [] {
                                             kept->unlock();
                                             kept->forget_pool();
                                           });
  static_cast<void>(forked);
  return *kept;
}

}  // namespace

// A part of a block decoded by one job: `count` frames from frame `first`, at `cursor` in the
// record, their PCM at `offset` in the block's.
struct SeekableDecoder::Piece {
  bool done = true;
  uint32_t first = 0, count = 0, cursor = 0, offset = 0;
  bool ok = false;
  uint32_t written = 0;      // PCM bytes of its frames decoded whole
  std::exception_ptr error;  // no scratch for its thread
};

struct SeekableDecoder::BlockSlot {
  int64_t block = -1;
  bool done = true;          // false while a worker decodes it
  bool writes_out = false;   // its job puts the samples of its whole block into a read's samples
  bool holds_pcm = false;    // pcm holds the block (else only the read's samples do)
  std::exception_ptr error;  // what its reading threw, thrown when a read reaches the block
  bool sound = false;        // its frames decoded, filled the record exactly, matched the checksum
  bool flagged = false;      // its length or place was inconsistent: reported whatever it holds
  uint64_t used_at = 0;
  BlockBuffers buffers;      // record: the record after its length field
  uint32_t record_size = 0;  // bytes of it the input held
  uint32_t stated_size = 0;  // what its length field says (after the field)
  // A block decoded in parts: its pieces, joined (checksum checked) by the job that ends the
  // last of them.
  std::vector<Piece> pieces;
  uint8_t* parts_pcm = nullptr;          // where the pieces put the block's PCM
  struct Left : std::atomic<uint32_t> {  // pieces not ended yet; a slot is made once, never moved
    Left() : std::atomic<uint32_t>(0) {}
    Left(const Left&) : std::atomic<uint32_t>(0) {}
  } pieces_left;
};

// The block being read frame by frame (check off): frames located by their lengths and decoded
// one at a time, as reads reach them.
struct SeekableDecoder::FrameBlock {
  int64_t block = -1;
  BlockBuffers buffers;
  uint32_t record_size = 0;
  FrameList frames;
  std::vector<uint32_t> starts;  // where each frame starts in the record, as far as located
  std::vector<uint8_t> state;    // per frame: 0 not decoded, 1 decoded, 2 damaged (zeros)
  bool damaged = false;
  bool flagged = false;  // its length or place was inconsistent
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
    // from here, not the source. A file opened again unchanged is not walked again.
    std::unordered_map<uint64_t, uint32_t> fields;
    plan_ = plan_of(header_, next_offset_, *source_,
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
  // The calling thread (while it waits) and threads - 1 workers decode the blocks of a read and
  // the ones after it, one slot each: never more slots than two a block. Twice as many slots as
  // threads keep a block queued for each worker while the caller decodes one, or copies. Workers
  // start as reads give them blocks or parts of blocks (a short read on many threads starts few;
  // a file of fewer blocks than threads, read whole, is decoded in parts on all of them).
  const unsigned threads = std::min<unsigned>(settings_.threads, block_count());
  const bool ahead = settings_.threads > 1 && settings_.check;
  slots_.resize(ahead ? 2 * threads : 1u);
  // As many workers as threads asked, whatever the file (the jobs a read gives start no more
  // than it has blocks), so that a pool kept from the last decoder fits the next one.
  if (ahead) pool_ = kept().take_pool(settings_.threads - 1u);
  for (BlockSlot& slot : slots_) kept().take(slot.buffers);
  if (!settings_.check) kept().take(frame_block_->buffers);
}

SeekableDecoder::~SeekableDecoder() {
  if (pool_) kept().give_pool(std::move(pool_));  // the jobs still running end before the slots
  for (BlockSlot& slot : slots_) kept().give(slot.buffers);
  kept().give(frame_block_->buffers);
}

// Waits for every job that writes a read's samples: none may once the read has returned.
void SeekableDecoder::drain() {
  for (BlockSlot& s : slots_) {
    if (!s.writes_out && s.pieces.empty()) continue;
    wait(s);
    // A block decoded in parts that no read reached (a cancel, a failure) is not kept: its
    // joining would write into the samples of a read that has returned.
    if (!s.holds_pcm || !s.pieces.empty()) s.block = -1;
    s.pieces.clear();
    s.writes_out = false;
  }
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
bool SeekableDecoder::frames_fill(const uint8_t* record, uint32_t size, uint32_t b,
                                  uint32_t* starts) const {
  uint32_t cursor = 4;
  uint32_t k = 0;
  for (const uint32_t f : frame_lengths(lengths_[b], frame_size(header_.mode))) {
    if (starts) starts[k++] = cursor;
    if (!skip_frame(record, size, f / kBytesPerPair, header_.mode, cursor)) return false;
  }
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

// Loads block b into `slot` and decodes it there or on a worker; with
// `to`, the block's first sample in a read's samples, the job puts all of the block there.
// Above one `parts`, the block is decoded in that many pieces of its frames side by side (its
// record read here), when its frames fill its record as written.
template <typename Sample>
void SeekableDecoder::load(BlockSlot& slot, uint32_t b, Sample* to, uint32_t parts) {
  slot.block = b;
  slot.used_at = ++tick_;
  slot.error = nullptr;
  slot.writes_out = to != nullptr;
  slot.holds_pcm = !to || !kDecodesInPlace<Sample>;
  const uint32_t length = lengths_[b];
  if (slot.holds_pcm && slot.buffers.pcm.size() < kMaxBlockSize)
    slot.buffers.pcm.resize(kMaxBlockSize);
  uint8_t* const pcm = slot.holds_pcm ? slot.buffers.pcm.data() : reinterpret_cast<uint8_t*>(to);
  if (!slot.buffers.scratch)
    slot.buffers.scratch = std::unique_ptr<FrameDecoderScratch>(new FrameDecoderScratch);
  // A file read by offset: each worker reads its own record (and a block in parts queues its
  // pieces from there), so that the calling thread does not read every block's bytes one after
  // another.
  const bool worker_reads = pool_ && plan_ && source_->reads_concurrently();
  bool placed;
  try {
    if (worker_reads) {
      const BlockRecord& r = plan_->records[b];
      placed = r.placement != Placement::none;
      if (placed) slot.buffers.record.resize(r.size);
    } else {
      placed =
          read_record(b, slot.buffers.record, slot.record_size, slot.stated_size, slot.flagged);
    }
  } catch (...) {
    slot.error = std::current_exception();
    slot.done = true;
    return;
  }
  if (!placed) {
    std::memset(pcm, 0, coded_length(length));
    if (to && slot.holds_pcm) put_samples(pcm, length / kBytesPerPair, to);
    slot.sound = false;
    slot.done = true;
    return;
  }
  if (parts > 1 && !worker_reads && load_parts(slot, b, pcm, to, parts)) {
    slot.done = true;  // the pieces only
    return;
  }
  auto job = [this, &slot, b, pcm, to, worker_reads, parts] {
    ORLEX_TRACE_SPAN("seek block", b, parts);
    try {
      uint32_t starts[kMaxFramesPerBlock];
      if (worker_reads) {
        const BlockRecord& r = plan_->records[b];
        slot.stated_size = r.size;
        slot.record_size =
            static_cast<uint32_t>(source_->read_at(r.data_at, slot.buffers.record.data(), r.size));
        slot.flagged = r.flagged || slot.record_size != r.size ||
                       !frames_fill(slot.buffers.record.data(), slot.record_size, b, starts);
        if (parts > 1 && load_parts(slot, b, pcm, to, parts, starts)) return;
      }
      uint32_t used = 0;
      slot.sound = decode_block(slot.buffers.record.data(), slot.record_size, lengths_[b],
                                header_.mode, pcm, *slot.buffers.scratch, &used) &&
                   slot.record_size == slot.stated_size && used == slot.stated_size &&
                   !slot.flagged;
      if (to && slot.holds_pcm) put_samples(pcm, lengths_[b] / kBytesPerPair, to);
    } catch (...) {
      slot.error = std::current_exception();
    }
  };
  if (pool_) {
    pool_->submit(job, &slot.done);
  } else {
    job();
    slot.done = true;
  }
}

// Block b's frames, its record in `slot`, decoded as `parts` jobs of neighbouring frames (groups
// of four or two kept whole, as a whole block decodes them) into pcm; with `to`, each job puts its
// samples there. `starts`: where its frames start in the record, when known. False (nothing
// started) when the frames do not fill the record as written: the block is then decoded whole,
// as its damage asks. Run by the calling thread or by the job that read the record.
template <typename Sample>
bool SeekableDecoder::load_parts(BlockSlot& slot, uint32_t b, uint8_t* pcm, Sample* to,
                                 uint32_t parts, const uint32_t* starts) {
  const Mode mode = header_.mode;
  const FrameList frames = frame_lengths(lengths_[b], frame_size(mode));
  uint32_t found[kMaxFramesPerBlock];
  if (slot.flagged || slot.record_size != slot.stated_size ||
      (!starts && !frames_fill(slot.buffers.record.data(), slot.record_size, b, found)))
    return false;
  if (!starts) starts = found;
  const uint32_t unit = mode == Mode::normal ? 4 : 2;
  const uint32_t groups = (frames.size() + unit - 1) / unit;
  parts = std::min(parts, groups);
  if (parts <= 1) return false;
  slot.pieces.assign(parts, Piece{});
  slot.parts_pcm = pcm;
  slot.pieces_left.store(parts, std::memory_order_relaxed);
  uint32_t offset = 0, frame = 0;
  for (uint32_t k = 0; k < parts; ++k) {
    Piece& piece = slot.pieces[k];
    const uint32_t end = std::min(frames.size(), (k + 1) * groups / parts * unit);
    piece.first = frame;
    piece.count = end - frame;
    piece.cursor = starts[frame];
    piece.offset = offset;
    for (; frame < end; ++frame) offset += frames[frame] - frames[frame] % kBytesPerPair;
  }
  slot.sound = false;
  for (Piece& piece : slot.pieces) {
    auto job = [this, &slot, &piece, frames, mode, pcm, to] {
      ORLEX_TRACE_SPAN("seek piece", static_cast<uint32_t>(slot.block), piece.first);
      try {
        // One scratch for each thread that decodes pieces, kept with it.
        thread_local std::unique_ptr<FrameDecoderScratch> scratch;
        if (!scratch) scratch = std::unique_ptr<FrameDecoderScratch>(new FrameDecoderScratch);
        uint32_t cursor = piece.cursor;
        piece.ok = decode_frames(slot.buffers.record.data(), slot.record_size,
                                 frames.begin() + piece.first, piece.count, mode, cursor,
                                 pcm + piece.offset, *scratch, piece.written);
        piece.cursor = cursor;
        if (to && piece.ok && !kDecodesInPlace<Sample>)
          put_samples(pcm + piece.offset, piece.written / kBytesPerPair,
                      to + piece.offset / kBytesPerPair * 2);
      } catch (...) {
        piece.error = std::current_exception();
        piece.ok = false;
      }
      // The job that ends the last piece joins them all, the checksums of the blocks of a
      // read's last round so side by side.
      if (slot.pieces_left.fetch_sub(1, std::memory_order_acq_rel) == 1) join_parts(slot, to);
    };
    pool_->submit(job, &piece.done);
  }
  return true;
}

// Joins the pieces of the block in `slot` as a whole block's decode leaves it: after a damaged
// frame, zeros to the end; else the checksum of the whole block checked. With `to`, its samples
// there then follow.
template <typename Sample>
void SeekableDecoder::join_parts(BlockSlot& slot, Sample* to) {
  ORLEX_TRACE_SPAN("seek join", static_cast<uint32_t>(slot.block));
  const uint32_t coded = coded_length(lengths_[slot.block]);
  bool ok = true;
  for (const Piece& piece : slot.pieces) {
    if (ok && !piece.ok) {
      std::memset(slot.parts_pcm + piece.offset + piece.written, 0,
                  coded - piece.offset - piece.written);
      if (to && !kDecodesInPlace<Sample>) put_samples(slot.parts_pcm, coded / kBytesPerPair, to);
    }
    ok = ok && piece.ok;
  }
  slot.sound = ok && slot.pieces.back().cursor == slot.stated_size &&
               block_checksum(slot.parts_pcm, coded) == load_le32(slot.buffers.record.data());
}

// Waits for the pieces of the block in `slot` (when it was decoded in parts), then done with:
// what one of them threw is the block's.
void SeekableDecoder::end_parts(BlockSlot& slot) {
  wait(slot);
  for (const Piece& piece : slot.pieces)
    if (piece.error && !slot.error) slot.error = piece.error;
  slot.pieces.clear();
}

// Waits for the decode of `slot` (every piece of it), running queued jobs meanwhile.
void SeekableDecoder::wait(BlockSlot& s) {
  if (!pool_) return;
  pool_->help_until(&s.done);
  for (Piece& piece : s.pieces) pool_->help_until(&piece.done);
}

SeekableDecoder::BlockSlot* SeekableDecoder::find(uint32_t b) {
  for (BlockSlot& s : slots_)
    if (s.block == b) return &s;
  return nullptr;
}

bool SeekableDecoder::decoded(BlockSlot& s) const {
  if (!pool_) return true;
  if (!pool_->finished(&s.done)) return false;  // its job may still be queuing its pieces
  for (Piece& piece : s.pieces)
    if (!pool_->finished(&piece.done)) return false;
  return true;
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

// Starts block b of a read of pairs [from, end) unless a slot holds it already: into `samples`
// when the read covers it whole (then in `parts`), else into its slot. False when every slot is
// busy or holds a block of [keep, keep_end).
template <typename Sample>
bool SeekableDecoder::start(uint32_t b, uint64_t from, uint64_t end, Sample* samples, uint32_t keep,
                            uint32_t keep_end, uint32_t parts) {
  if (find(b)) return true;
  BlockSlot* slot = free_slot(keep, keep_end);
  if (!slot) return false;
  const uint64_t first = uint64_t{b} * kPairsPerBlock;
  const bool whole = samples && first >= from && first + lengths_[b] / kBytesPerPair <= end;
  load(*slot, b, whole ? samples + 2 * (first - from) : static_cast<Sample*>(nullptr),
       whole ? parts : 1);
  return true;
}

// A checked read: every block it touches decoded whole, up to a slot's worth of them at once.
template <typename Sample>
orlex_status SeekableDecoder::read_checked(Sample* samples, size_t want, size_t& got) {
  const uint64_t from = position_;
  const uint64_t end = from + std::min<uint64_t>(want, pairs_ - from);
  if (end == from) return ORLEX_OK;
  ORLEX_TRACE_SPAN("seek read", block_of(from), block_of(end - 1));
  // Reading on (from the block where the last read ended, as a step with overlap does).
  const bool sequential = read_end_ <= pairs_ && block_of(from) == block_of(read_end_);
  struct Drain {  // on every way out, the jobs writing into samples ended
    SeekableDecoder& d;
    ~Drain() { d.drain(); }
  } drain{*this};
  const uint32_t first = block_of(from), last = block_of(end - 1);
  const uint32_t window = static_cast<uint32_t>(slots_.size());
  // Whole blocks on T threads take rounds of T: the blocks of a last round short of T (all of
  // them when the read has fewer) are each decoded in T parts, so that every thread shares it.
  const uint32_t threads = pool_ ? pool_->most() + 1 : 1;
  const uint32_t blocks = last - first + 1;
  const uint32_t split_from = last + 1 - blocks % threads;
  const auto parts = [&](uint32_t j) { return j >= split_from ? threads : 1u; };
  bool damaged = false;
  uint32_t next = first;  // the next block to start
  for (uint32_t b = first; b <= last; ++b) {
    const uint32_t window_end = std::min(last + 1, b + window);
    // Records are read in block order (an input read front to back has no other); the caller
    // decodes queued blocks while it waits for b.
    if (next == b && !start(b, from, end, samples, b, window_end, parts(b))) {
      for (BlockSlot& s : slots_) wait(s);  // every slot busy with blocks past the read
      start(b, from, end, samples, b, window_end, parts(b));
    }
    next = std::max(next, b + 1);
    while (next < window_end && start(next, from, end, samples, b, window_end, parts(next))) ++next;
    BlockSlot& slot = *find(b);
    {
      ORLEX_TRACE_SPAN("seek wait", b);
      end_parts(slot);
    }
    const uint64_t block_from = uint64_t{b} * kPairsPerBlock;
    slot.used_at = ++tick_;
    if (slot.error) {
      const std::exception_ptr error = std::exchange(slot.error, nullptr);
      slot.block = -1;
      std::rethrow_exception(error);
    }
    const uint64_t at = std::max(from, block_from);
    const uint64_t n = std::min(end, block_from + lengths_[b] / kBytesPerPair) - at;
    if (!slot.writes_out)
      put_samples(slot.buffers.pcm.data() + (at - block_from) * kBytesPerPair, n,
                  samples + 2 * got);
    if (!slot.sound) {
      damaged = true;
      report(b);
    }
    got += n;
    position_ += n;
    read_end_ = position_;
    if (settings_.progress && settings_.progress(got, want)) return ORLEX_CANCELLED;
  }
  // Read on from one read to the next: the blocks after this one decode meanwhile (the last
  // block kept, where the next read begins).
  if (pool_ && sequential) {
    const uint32_t ahead_end = std::min(block_count(), last + window);
    for (uint32_t j = last + 1; j < ahead_end; ++j)
      if (!start(j, 0, 0, static_cast<Sample*>(nullptr), last, ahead_end)) break;
  }
  return damaged ? ORLEX_DAMAGED : ORLEX_OK;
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
    if (f.buffers.pcm.size() < kMaxBlockSize) f.buffers.pcm.resize(kMaxBlockSize);
    if (!f.buffers.scratch)
      f.buffers.scratch = std::unique_ptr<FrameDecoderScratch>(new FrameDecoderScratch);
    uint32_t stated = 0;
    if (!read_record(b, f.buffers.record, f.record_size, stated, f.flagged))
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
      if (!skip_frame(f.buffers.record.data(), f.record_size,
                      f.frames[f.starts.size() - 1] / kBytesPerPair, header_.mode, cursor)) {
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
      decode_frame_pair(f.buffers.record.data(), f.record_size, n, header_.mode, cursor,
                        f.buffers.pcm.data() + offset, *f.buffers.scratch, decoded);
      f.state[k] = decoded >= 1 ? 1 : 2;
      if (decoded == 1) f.state[k + 1] = 2;
      if (decoded == 2) {
        f.state[k + 1] = 1;
        if (k + 2 == f.starts.size()) f.starts.push_back(cursor);
      }
    } else if (f.state[k] == 0) {
      uint32_t cursor = k < f.starts.size() ? f.starts[k] : 0;
      const bool ok = k < f.starts.size() &&
                      decode_frame(f.buffers.record.data(), f.record_size, n, header_.mode, cursor,
                                   f.buffers.pcm.data() + offset, *f.buffers.scratch);
      f.state[k] = ok ? 1 : 2;
      if (ok && k + 1 == f.starts.size()) f.starts.push_back(cursor);
    }
    if (f.state[k] == 2) {
      std::memset(f.buffers.pcm.data() + offset, 0, f.frames[k] - f.frames[k] % kBytesPerPair);
      f.damaged = true;
    }
    sound = sound && f.state[k] == 1;
  }
  return sound;
}

// An unchecked read: the frames it needs, one block at a time.
template <typename Sample>
orlex_status SeekableDecoder::read_frames(Sample* samples, size_t want, size_t& got) {
  bool damaged = false;
  while (got < want && position_ < pairs_) {
    const uint32_t b = block_of(position_);
    const uint64_t start = uint64_t{b} * kPairsPerBlock;
    const uint64_t in_block = position_ - start;
    const uint64_t block_pairs = lengths_[b] / kBytesPerPair;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want - got, block_pairs - in_block));
    const FrameList frames = frame_lengths(lengths_[b], frame_size(header_.mode));
    uint32_t first = 0, last = 0;
    uint64_t from = in_block * kBytesPerPair, to = (in_block + n) * kBytesPerPair - 1;
    uint64_t at = 0;
    for (uint32_t k = 0; k < frames.size(); at += frames[k], ++k) {
      if (from >= at && from < at + frames[k]) first = k;
      if (to >= at && to < at + frames[k]) last = k;
    }
    const bool sound = frames_of(b, first, last);
    put_samples(frame_block_->buffers.pcm.data() + in_block * kBytesPerPair, n, samples + 2 * got);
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

orlex_status SeekableDecoder::read(int16_t* samples, size_t want, size_t& got) {
  got = 0;
  return settings_.check ? read_checked(samples, want, got) : read_frames(samples, want, got);
}

orlex_status SeekableDecoder::read(float* samples, size_t want, size_t& got) {
  got = 0;
  return settings_.check ? read_checked(samples, want, got) : read_frames(samples, want, got);
}

}  // namespace orlex
