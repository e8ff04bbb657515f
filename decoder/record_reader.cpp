// Placing the block records of a container: the walk over the lengths, the plan of a seekable
// container, the verdicts in block order, and the records of a stream read front to back.
// SPDX-License-Identifier: MIT
#include "decoder/record_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "decoder/decode_frame.h"
#include "decoder/decode_payload.h"

namespace orlex {

RecordWalk walk_records(const HeaderRecord& header, uint64_t first_record, uint64_t end,
                        const ReadAt& read_at) {
  RecordWalk walk;
  walk.blocks = static_cast<uint32_t>(block_lengths(header.data_size).size());
  uint64_t offset = first_record;
  for (uint32_t b = 0; b < walk.blocks; ++b) {
    uint8_t field[4];
    if (offset >= end) break;  // cut between records
    const uint32_t record = read_at(offset, field, 4) == 4 ? load_le32(field) : 0;
    if (!record_length_in_range(record) || record > end - offset) {
      walk.damaged = true;
      walk.damaged_at = b;
      break;
    }
    walk.min_record = walk.present ? std::min(walk.min_record, record) : record;
    walk.max_record = std::max(walk.max_record, record);
    walk.total_records += record;
    ++walk.present;
    offset += record;
  }
  walk.end_of_records = offset;
  return walk;
}

namespace {

constexpr uint32_t kMaxData = kMaxRecordSize - 4;  // block data of the largest record

// Decoding records of a seekable container while planning: a buffer of the largest record, the
// PCM of the largest block and the frame scratch, made once per plan.
class Prober {
 public:
  Prober(const ReadAt& read_at, uint64_t end, Mode mode)
      : read_at_(read_at),
        end_(end),
        mode_(mode),
        data_(kMaxData),
        pcm_(kMaxBlockSize),
        scratch_(std::make_unique<FrameDecoderScratch>()) {}

  // The length field at p; 0 where fewer than 4 bytes are left.
  uint32_t length_at(uint64_t p) const {
    if (p >= window_at_ && p - window_at_ + 4 <= window_.size())
      return load_le32(window_.data() + (p - window_at_));
    uint8_t field[4];
    return p < end_ && read_at_(p, field, 4) == 4 ? load_le32(field) : 0;
  }
  // Keeps [at, at + size) at hand for length_at (a search reads every length in it).
  void keep(uint64_t at, size_t size) {
    window_.resize(size);
    window_.resize(read_at_(at, window_.data(), size));
    window_at_ = at;
  }
  // Whether a record of length L at p is possible: in range and inside the container.
  bool fits(uint64_t p, uint32_t length) const {
    return p < end_ && record_length_in_range(length) && length <= end_ - p;
  }
  // Decodes the record at p as a block of `length`, reading on up to the largest record: its
  // frames decode and match the checksum; *used is then the bytes of block data they take.
  bool decode(uint64_t p, uint32_t length, uint32_t* used) {
    ++decodes_;
    if (p >= end_ || end_ - p < kRecordHeaderSize) return false;
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(end_ - p - 4, kMaxData));
    const size_t got = read_at_(p + 4, data_.data(), size);
    return decode_block(data_.data(), static_cast<uint32_t>(got), length, mode_, pcm_.data(),
                        *scratch_, used);
  }
  // Whether the record at p decodes as a block of `length` and fills its length exactly.
  bool exact(uint64_t p, uint32_t length) {
    const uint32_t record = length_at(p);
    uint32_t used = 0;
    return fits(p, record) && decode(p, length, &used) && used == record - 4;
  }
  uint32_t decodes() const { return decodes_; }

 private:
  const ReadAt& read_at_;
  uint64_t end_;
  Mode mode_;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> pcm_;
  std::unique_ptr<FrameDecoderScratch> scratch_;
  uint32_t decodes_ = 0;
  std::vector<uint8_t> window_;
  uint64_t window_at_ = 0;
};

// The plan of a container whose lengths do not count out: every record decoded front to back.
class Planner {
 public:
  // Bounds of one search after a damaged record: the window (two largest records after it) and
  // the decodes tried.
  static constexpr uint64_t kWindow = 2 * uint64_t{kMaxRecordSize} + 8;
  static constexpr uint32_t kMaxDecodes = 4096;
  // And of all searches of a plan, so that a file damaged everywhere (or made to be) costs
  // seconds at most: the blocks after the last search then have no record.
  static constexpr uint32_t kMaxPlanDecodes = 65536;
  static constexpr uint64_t kMaxHops = uint64_t{1} << 24;  // lengths followed in one search

  Planner(const std::vector<uint32_t>& blocks, Mode mode, uint64_t end, const ReadAt& read_at)
      : blocks_(blocks),
        count_(static_cast<uint32_t>(blocks.size())),
        end_(end),
        probe_(read_at, end, mode) {}

  // Where the trailing bytes begin after the record at `at` of block k, when it decodes: after
  // its stated end when its frames end inside it, else after its frames.
  uint64_t end_of(uint64_t at, uint32_t k) {
    const uint32_t length = probe_.length_at(at);
    uint32_t used = 0;
    probe_.decode(at, blocks_[k], &used);
    return probe_.fits(at, length) && length - 4 >= used ? at + length : at + 4 + used;
  }

  RecordPlan plan(uint64_t first) {
    RecordPlan plan;
    plan.records.resize(count_);
    uint64_t at = first;  // the proved place of record k
    bool found = false;   // which a search found
    uint32_t k = 0;
    while (k < count_) {
      BlockRecord& r = plan.records[k];
      if (at >= end_) {  // the file is cut: this block and the rest have no record
        plan.tail_at = end_;
        break;
      }
      const uint32_t length = probe_.length_at(at);
      const bool fits = probe_.fits(at, length);
      const bool last = k + 1 == count_;
      r.data_at = at + 4;
      r.placement = Placement::proved;
      uint32_t used = 0;
      if (probe_.decode(at, blocks_[k], &used)) {
        // Its frames tell where it ends, whatever its length says.
        r.size = used;
        r.flagged = found || !fits || length - 4 != used;
        if (last) plan.tail_at = fits && length - 4 >= used ? at + length : at + 4 + used;
        at += 4 + used;
        found = false;
        ++k;
        continue;
      }
      // Damaged: kept as far as its frames decode, reported.
      r.flagged = true;
      r.size = static_cast<uint32_t>(
          fits ? length - 4 : std::min<uint64_t>(end_ - std::min(end_, at + 4), kMaxData));
      if (last) {
        // Bytes inserted before it, perhaps: the record itself found a little further on.
        uint64_t moved = 0;
        if (!found && search(at, k, &moved) == int64_t{k}) {
          at = moved;
          found = true;
          continue;
        }
        plan.tail_at = fits ? at + length : end_;
        break;
      }
      // The next record: where this length says, when the lengths from there count out to the
      // last record; else the first record found after this one that they tie to its index.
      if (fits && at + length < end_) {
        const uint64_t q = at + length;
        if (tie(q) == int64_t{k} + 1) {
          at = q;
          ++k;
          continue;
        }
        // There, a record whose own length is damaged: its frames tell where it ends, and the
        // lengths from there tie it (the last one needs no tie).
        uint32_t next_used = 0;
        if (!probe_.fits(q, probe_.length_at(q)) && probe_.decode(q, blocks_[k + 1], &next_used) &&
            (k + 2 == count_ || tie(q + 4 + next_used) == int64_t{k} + 2)) {
          at = q;
          ++k;
          continue;
        }
      }
      uint64_t next = 0;
      const int64_t index = search(at, k, &next);
      if (index < 0) {
        // Nothing found: the last record, when known, is still placed.
        if (anchor_ && *anchor_ > at) {
          at = *anchor_;
          k = count_ - 1;
          found = true;
          continue;
        }
        plan.tail_at = end_;
        break;
      }
      at = next;
      k = static_cast<uint32_t>(index);
      found = true;
    }
    // A damaged record's bytes end where the next record placed begins.
    uint64_t limit = plan.tail_at;
    for (uint32_t b = count_; b-- > 0;) {
      BlockRecord& r = plan.records[b];
      if (r.placement == Placement::none) continue;
      if (r.data_at + r.size > limit)
        r.size = static_cast<uint32_t>(limit - std::min(limit, r.data_at));
      r.available = r.size;
      limit = r.data_at - 4;
    }
    return plan;
  }

  // The index of a record at p, from its lengths: the records counted from p to the last one,
  // the record the chain ends with when it decodes as the last block and fills its length
  // (found once, then kept). -1 where the chain does not reach it.
  int64_t tie(uint64_t p, size_t min_chain = 1) {
    std::vector<uint64_t> chain;
    for (uint64_t x = p; chain.size() <= count_;) {
      if (++hops_ > hop_budget_) return -1;
      const uint32_t length = probe_.length_at(x);
      if (!probe_.fits(x, length)) break;
      chain.push_back(x);
      if (anchor_ && x >= *anchor_) break;
      x += length;
    }
    if (!anchor_) {
      if (chain.size() < min_chain) return -1;
      // The last record is the one the chain ends with (trailing bytes rarely pass for a
      // record): a record that decodes as the last block with one after it is an earlier block
      // of the same length, the real last one damaged.
      if (probe_.decodes() >= budget_) return -1;
      if (!not_last_.insert(chain.back()).second) return -1;  // tried before
      if (!probe_.exact(chain.back(), blocks_.back())) return -1;
      anchor_ = chain.back();
    }
    const auto hit = std::find(chain.begin(), chain.end(), *anchor_);
    if (hit == chain.end()) return -1;
    const int64_t hops = hit - chain.begin();
    return hops < count_ ? int64_t{count_} - 1 - hops : -1;
  }

  // The first record after the damaged record at `at` (block k) whose lengths tie it to an index
  // of k or later and whose frames decode as that block; -1 when none is found.
  int64_t search(uint64_t at, uint32_t k, uint64_t* next) {
    const uint64_t stop = std::min(end_, at + kWindow);
    probe_.keep(at, static_cast<size_t>(stop - at));
    // Until the last record is known, a place is tied only where two lengths or more follow on
    // from it (bytes that pass for one length are common, for two rare); then, for the last
    // record itself, where one does.
    // Lengths followed, bounded too: a window of records of the shortest length would walk
    // chains of thousands of records from each of a million places.
    hop_budget_ = hops_ + kMaxHops;
    for (const size_t min_chain : {2, 1}) {
      // (Besides the decodes of the records themselves, a few a block.)
      budget_ = std::min(probe_.decodes() + kMaxDecodes, kMaxPlanDecodes + 4 * count_);
      for (uint64_t q = at + 1; q + kRecordHeaderSize <= stop; ++q) {
        if (probe_.decodes() >= budget_ || hops_ > hop_budget_) break;
        if (!probe_.fits(q, probe_.length_at(q))) continue;
        const int64_t index = tie(q, min_chain);
        if (index < int64_t{k}) continue;
        uint32_t used = 0;
        if (!probe_.decode(q, blocks_[static_cast<size_t>(index)], &used)) continue;
        *next = q;
        budget_ = UINT32_MAX;
        hop_budget_ = UINT64_MAX;
        return index;
      }
      if (anchor_) break;  // every place was tied without a decode
    }
    budget_ = UINT32_MAX;
    hop_budget_ = UINT64_MAX;
    return -1;
  }

 private:
  const std::vector<uint32_t>& blocks_;
  const uint32_t count_;
  const uint64_t end_;
  Prober probe_;
  std::optional<uint64_t> anchor_;  // where the last record stands, once found
  std::set<uint64_t> not_last_;     // places tried for it
  uint32_t budget_ = UINT32_MAX;    // decodes allowed before the current search gives up
  uint64_t hops_ = 0;               // lengths followed by tie()
  uint64_t hop_budget_ = UINT64_MAX;
};

}  // namespace

RecordPlan plan_records(const HeaderRecord& header, uint64_t first_record, uint64_t end,
                        const ReadAt& read_at) {
  const std::vector<uint32_t> blocks = block_lengths(header.data_size);
  const RecordWalk walk = walk_records(header, first_record, end, read_at);
  if (walk.present < walk.blocks)
    return Planner(blocks, header.mode, end, read_at).plan(first_record);
  // The lengths count out: every record where they say, proved as it decodes.
  RecordPlan plan;
  plan.lengths_count_out = true;
  plan.records.resize(blocks.size());
  uint64_t at = first_record;
  for (BlockRecord& r : plan.records) {
    uint8_t field[4];
    read_at(at, field, 4);
    const uint32_t length = load_le32(field);
    r.data_at = at + 4;
    r.size = r.available = length - 4;
    r.placement = Placement::chained;
    at += length;
  }
  plan.tail_at = at;
  return plan;
}

bool last_record_after(const HeaderRecord& header, uint64_t at, uint64_t end, const ReadAt& read_at,
                       uint64_t* tail_at) {
  const std::vector<uint32_t> blocks = block_lengths(header.data_size);
  const uint32_t last = static_cast<uint32_t>(blocks.size() - 1);
  Planner planner(blocks, header.mode, end, read_at);
  uint64_t found = 0;
  if (planner.search(at, last, &found) != int64_t{last}) return false;
  *tail_at = planner.end_of(found, last);
  return true;
}

bool starts_record(const ReadAt& read_at, uint64_t at, uint64_t end, uint32_t length, Mode mode) {
  Prober probe(read_at, end, mode);
  return probe.exact(at, length);
}

PlacementCheck::Verdict PlacementCheck::check(const BlockRecord& record, bool decoded, bool exact) {
  const bool good = decoded && exact;
  last_decoded_ = decoded && record.placement != Placement::none;
  switch (record.placement) {
    case Placement::none:
      forward_ = false;
      return damaged;
    case Placement::proved:
      // Its place was proved; the next one's is where its frames end.
      forward_ = good;
      return good && !record.flagged ? sound : damaged;
    case Placement::chained:
      break;
  }
  if (!good) {
    forward_ = false;  // where it ends is not known: the lengths after it wait for the last
    return damaged;
  }
  if (record.flagged) return damaged;
  if (forward_) return sound;
  pending_ = true;
  return pending;
}

// ---- an input read front to back ----

namespace {

// The block stream read front to back, with bytes that can be handed back to be read again:
// the look at the next record's length field, and what a search read beyond the record it found.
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

}  // namespace

struct StreamRecords::State {
  State(const HeaderRecord& h, Reader& in)
      : header(h), blocks(block_lengths(h.data_size)), stream(in) {}

  // The frame scratch and PCM of the decodes done while reading, made at the first.
  bool decode(const uint8_t* data, uint32_t size, uint32_t length, uint32_t* used) {
    if (!scratch) {
      scratch = std::make_unique<FrameDecoderScratch>();
      pcm.resize(kMaxBlockSize);
    }
    return decode_block(data, size, length, header.mode, pcm.data(), *scratch, used);
  }

  // The next record after a damaged one, for block `target` (no record follows it when `last`).
  // Records carry no index, so the search starts where the damaged record's data starts: the
  // first place there whose length is possible, whose next length is possible too, and whose
  // block decodes with a matching checksum. `consumed` are the bytes already read after the
  // damaged record's length field. Leaves the stream at the record found and returns true, or
  // after `consumed` and returns false. Bounded: a window of two largest records, 32 decodes.
  bool find(const uint8_t* consumed, size_t consumed_size, uint32_t target) {
    constexpr uint32_t kMaxAttempts = 32;
    constexpr size_t kWindow = 2 * size_t{kMaxRecordSize} + 8;
    const bool last = target + 1 == blocks.size();
    window.assign(consumed, consumed + consumed_size);
    const size_t before = window.size();
    window.resize(std::max(kWindow, before));
    window.resize(before + read_fully(stream, window.data() + before, window.size() - before));
    const uint8_t* w = window.data();
    const size_t size = window.size();
    uint32_t attempts = 0;
    for (size_t p = 1; p + kRecordHeaderSize <= size && attempts < kMaxAttempts; ++p) {
      const uint32_t record = load_le32(w + p);
      if (!record_length_in_range(record) || p + record > size) continue;
      if (!last && p + record + 4 <= size && !record_length_in_range(load_le32(w + p + record)))
        continue;
      ++attempts;
      uint32_t used = 0;
      if (decode(w + p + 4, record - 4, blocks[target], &used) && used == record - 4) {
        stream.hand_back(w + p, size - p);
        return true;
      }
    }
    stream.hand_back(w + before, size - before);
    return false;
  }

  // The length of a record at the stream's position that decodes as a last block and fills its
  // length; 0 where there is none. The stream stays where it was.
  uint32_t tail_record();

  const HeaderRecord& header;
  const std::vector<uint32_t> blocks;
  RecordStream stream;
  bool searched = false;  // a search placed a record: nothing after it is proved
  std::unique_ptr<FrameDecoderScratch> scratch;
  std::vector<uint8_t> pcm;
  std::vector<uint8_t> window;
};

StreamRecords::StreamRecords(const HeaderRecord& header, Reader& in)
    : state_(std::make_unique<State>(header, in)) {}
StreamRecords::~StreamRecords() = default;
Reader& StreamRecords::stream() {
  return state_->stream;
}

uint32_t StreamRecords::State::tail_record() {
  std::vector<uint8_t> bytes(kMaxRecordSize);
  bytes.resize(read_fully(stream, bytes.data(), bytes.size()));
  stream.hand_back(bytes.data(), bytes.size());
  if (bytes.size() < kRecordHeaderSize) return 0;
  const uint32_t record = load_le32(bytes.data());
  uint32_t used = 0;
  return record_length_in_range(record) && record <= bytes.size() &&
                 decode(bytes.data() + 4, record - 4, blocks.back(), &used) && used == record - 4
             ? record
             : 0;
}

bool StreamRecords::tail_is_record() {
  return state_->tail_record() != 0;
}

void StreamRecords::hand_back(const uint8_t* rest, size_t size) {
  State& s = *state_;
  s.stream.hand_back(rest, size);
  // After a search the records may have been counted one short of the file's: a last record
  // left where the trailing bytes begin belongs to no trailing bytes.
  if (!s.searched) return;
  if (const uint32_t record = s.tail_record()) {
    std::vector<uint8_t> drop(record);
    read_fully(s.stream, drop.data(), record);
  }
}

BlockRecord StreamRecords::read(uint32_t b, uint8_t* data) {
  State& s = *state_;
  BlockRecord r;
  r.flagged = s.searched;
  uint8_t field[4];
  if (read_fully(s.stream, field, 4) != 4) {
    r.flagged = true;  // the file ends before this record
    return r;
  }
  const uint32_t record = load_le32(field);
  const bool last = b + 1 == s.blocks.size();
  const uint32_t length = s.blocks[b];
  // Its frames read from right after the length field, as far as the largest record: where they
  // decode, they tell where the record ends, whatever its length says. `got` bytes are in data;
  // returns whether they told, and sets `got` to the bytes now in data.
  const auto frames_tell = [&](size_t& got) {
    got += read_fully(s.stream, data + got, kMaxData - got);
    uint32_t used = 0;
    if (!s.decode(data, static_cast<uint32_t>(got), length, &used)) return false;
    // Its own place is as good as the ones before it; the next one's is where its frames end.
    r.placement = Placement::chained;
    r.flagged = r.flagged || used != record - 4;
    r.size = used;
    r.available = static_cast<uint32_t>(got);
    if (!last) {  // the last one's rest is handed back by the caller, from where the tail begins
      s.stream.hand_back(data + used, got - used);
      r.available = used;
    }
    return true;
  };
  if (!record_length_in_range(record)) {
    r.flagged = true;
    size_t got = 0;
    if (frames_tell(got)) return r;
    // The last record a little further on (bytes inserted before it): read from there.
    if (last && !s.searched) {
      s.searched = true;
      if (s.find(data, got, b)) return read(b, data);
    }
    if (last) {
      // Nothing of it decodes: what follows its place is taken as the trailing bytes, its length
      // field included (a count one short puts them there).
      std::memmove(data + 4, data, got);
      std::memcpy(data, field, 4);
      r.available = static_cast<uint32_t>(got + 4);
      return r;
    }
    // This block is lost; the next one is looked for right after this length field, and
    // whatever is found, nothing after it is proved.
    s.searched = true;
    s.find(data, got, b + 1);
    return r;
  }
  // With the record, the next one's length field: it must be possible where this record says it
  // ends. It is handed back, to be read with its record. The last record is read on (for the
  // trailing bytes, or its frames past a length too small).
  const uint32_t size = record - 4;
  const size_t want = last ? kMaxData : size + 4;
  size_t got = read_fully(s.stream, data, want);
  r.available = static_cast<uint32_t>(got);
  r.size = static_cast<uint32_t>(std::min<size_t>(got, size));
  r.placement = Placement::chained;
  if (last) {
    if (got >= size) return r;
    r.flagged = true;  // past the end of the file
    uint32_t used = 0;
    if (s.decode(data, static_cast<uint32_t>(got), length, &used)) r.size = used;
    return r;
  }
  if (got == want && record_length_in_range(load_le32(data + size))) {
    s.stream.hand_back(data + size, 4);
    r.available = size;
    return r;
  }
  // This record's length is wrong (the file ends before it does, or the next length is not
  // possible), or the next one's is. When its frames decode, the next record is read from where
  // they end; otherwise it is searched for inside and after this one.
  if (frames_tell(got)) return r;
  r.flagged = true;
  r.available = r.size;
  s.searched = true;
  s.find(data, got, b + 1);
  return r;
}

}  // namespace orlex
