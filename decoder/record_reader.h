// Reading the block records of a container: each record placed at the block it can be proved
// to hold, or the block reported.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/format/format.h"
#include "common/format/header_record.h"
#include "common/io/byte_stream.h"

namespace orlex {

// Records carry no block index and every block but the last has the same length, so a record
// that decodes with a matching checksum may still be another block's. A record is placed at a
// block only where its index is proved: record 0 stands after the header, and record k + 1
// where the frames of record k end; where record k's frames do not decode, the place its length
// gives (or a place found by searching) is tied to an index by walking the lengths from there to
// the last record, which the trailing bytes follow. Every inconsistency is reported for its
// block, even where its samples come back exact; a block that cannot be placed is reported and
// zero-filled. "Reported" means: `decoder` prints its corruption line and ends with status 1,
// `orlex test` lists the block, and the library tells it to the damage callback.
//
// | what the file holds                        | the block        | the others               |
// |--------------------------------------------|------------------|--------------------------|
// | intact records                             | sound            | sound                    |
// | a length out of range (below 8, too large) | reported         | sound: next found (1)    |
// | a length past the end of the file          | reported, kept   | sound; trailing bytes    |
// |                                            | when frames fit  | after its frames         |
// | a length wrong, frames intact              | reported, kept   | sound: next where the    |
// |                                            |                  | frames end               |
// | a length covering the next record          | reported, kept   | sound: next where the    |
// |                                            |                  | frames end               |
// | bytes inserted (in a record or between)    | reported         | next found, reported (1) |
// | bytes deleted (also across a boundary)     | reported         | next found, reported (1) |
// | a zero run                                 | reported         | next found, reported (1) |
// | a file cut short                           | the cut block    | the blocks after it      |
// |                                            | reported         | reported, zero-filled    |
// | spare bytes after the last frame           | reported, kept   | sound; spare bytes in    |
// |                                            |                  | neither samples nor tail |
//
// (1) A seekable input ties the record found to its index by its lengths to the end of the file
// (the record found is reported, the ones after it are sound). An input read front to back
// cannot look ahead: every block after a search is reported.
//
// The trailing bytes are the bytes after the last record: after its stated end when its frames
// decode inside it, after its frames when they run on past a length too small (or past the end).
// Where the data size is not a multiple of 4, its 1 to 3 last bytes lead them.

struct FrameDecoderScratch;

// Reads up to `size` bytes at `offset` of the container; fewer only where it ends.
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* dst, size_t size)>;

// ---- the lengths alone ----

struct RecordWalk {
  uint32_t blocks = 0;   // blocks the header's data size calls for
  uint32_t present = 0;  // records whose length was in range and inside the container
  uint32_t min_record = 0, max_record = 0;
  uint64_t total_records = 0;   // bytes of the records present
  uint64_t end_of_records = 0;  // offset after the last record present
  bool damaged = false;         // a length out of range, past the end, or cut in its field
  uint32_t damaged_at = 0;
};

// Walks the records from first_record (the offset after the header) to at most `end`, the
// container's size, decoding no frame. A length is checked against the range a record can have
// and against `end` before it is followed, so nothing at or after `end` is read; the walk stops
// at the first bad one. A container that ends exactly between records is cut, not damaged.
// present == blocks: the lengths count out, as the decoder's plan takes them.
RecordWalk walk_records(const HeaderRecord& header, uint64_t first_record, uint64_t end,
                        const ReadAt& read_at);

// ---- a seekable container ----

enum class Placement : uint8_t {
  chained,  // where the lengths from record 0 put it: proved by its frames and the blocks
            // before it (see PlacementCheck)
  proved,   // its index proved while planning
  none,     // no record for this block: zero-filled, reported
};

struct BlockRecord {
  uint64_t data_at = 0;    // offset of its block data (after the length field)
  uint32_t size = 0;       // bytes of block data to decode: the frames' bytes where known
  uint32_t available = 0;  // bytes read into the buffer (>= size; more for a last record placed
                           // by the lengths, which is read on)
  Placement placement = Placement::none;
  bool flagged = false;  // an inconsistency of its length or place: reported whatever its frames
};

struct RecordPlan {
  std::vector<BlockRecord> records;  // one per block, in block order, offsets ascending
  uint64_t tail_at = 0;              // where the bytes after the last record begin
  bool lengths_count_out = false;    // planned by the lengths alone (no frame decoded)
};

// Plans where each block's record lies in the container [first_record, end). When the lengths
// count out (see walk_records) no frame is decoded: every record is `chained`, and
// PlacementCheck proves them as they decode. Otherwise the records are decoded front to back
// while planning, the damaged ones passed by finding the records after them, and every record
// placed is `proved` or `none`.
RecordPlan plan_records(const HeaderRecord& header, uint64_t first_record, uint64_t end,
                        const ReadAt& read_at);

// A plan's last record that did not decode where the lengths put it: whether a record that
// decodes as the last block (and is the last record the lengths from it reach) stands within two
// largest records after `at` (the lengths before it slipped); *tail_at is then where the
// trailing bytes begin after it.
bool last_record_after(const HeaderRecord& header, uint64_t at, uint64_t end, const ReadAt& read_at,
                       uint64_t* tail_at);

// ---- the verdicts, in block order ----

// Proves the places of `chained` records from their decoding: a chained record is proved when
// every record before it decoded and filled its length exactly, or, after one that did not,
// once the last record decodes and the bytes after it are no record (the lengths from the
// damaged one then counted out to the end, neither short nor over). Blocks waiting for that
// are `pending`.
class PlacementCheck {
 public:
  enum Verdict : uint8_t { sound, damaged, pending };
  // Block b's record as placed; `decoded`: its frames decoded with a matching checksum;
  // `exact`: they filled the record's size.
  Verdict check(const BlockRecord& record, bool decoded, bool exact);
  // After the last block: whether the pending blocks are sound. `tail_is_record`: the bytes
  // after the last record decode as a last record themselves (then the count was off).
  bool pending_sound(bool tail_is_record) const { return last_decoded_ && !tail_is_record; }
  bool any_pending() const { return pending_; }

 private:
  bool forward_ = true;        // every record so far filled its size, or one proved since
  bool pending_ = false;       // a block waits for the last one
  bool last_decoded_ = false;  // the block checked last decoded (the lengths reached a record)
};

// Whether the bytes at `at` start a record that decodes as a block of `length` and fills its
// length field exactly (the check of the bytes after a last record, for PlacementCheck).
bool starts_record(const ReadAt& read_at, uint64_t at, uint64_t end, uint32_t length, Mode mode);

// ---- an input read front to back ----

// The block stream read in order, one record per block, resynchronising after a damaged one
// within a window of two largest records. Every block after a search is flagged (nothing ahead
// can be seen to prove it).
class StreamRecords {
 public:
  StreamRecords(const HeaderRecord& header, Reader& in);
  ~StreamRecords();
  // Reads block b's record (blocks in order) into data (kMaxRecordSize bytes).
  BlockRecord read(uint32_t b, uint8_t* data);
  // After the last block: `rest` are the bytes read with its record that follow it (from where
  // the trailing bytes begin); they are read again first. After a search, a last record that
  // stands there (the records were counted one short) is passed over.
  void hand_back(const uint8_t* rest, size_t size);
  // Whether the stream, at the trailing bytes, starts with a last record itself (read again
  // after the look).
  bool tail_is_record();
  // The stream the records were read from, with what was handed back.
  Reader& stream();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orlex
