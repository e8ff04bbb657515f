// A decoder that seeks to any sample pair of a container: block offsets from one walk of the
// record lengths, reads of whole checked blocks (decoded ahead on workers) or of single frames.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/format/block_layout.h"
#include "common/format/header_record.h"
#include "common/io/status.h"
#include "common/pipeline/worker_pool.h"
#include "decoder/block_source.h"
#include "decoder/decode_frame.h"
#include "decoder/decode_payload.h"
#include "decoder/record_reader.h"

namespace orlex {

struct SeekableSettings {
  uint16_t threads = 1;       // above 1: blocks decoded side by side (a read's last few in parts)
  bool check = true;          // whole blocks, checksums checked; else only the frames a read needs
  CorruptBlockReport report;  // once per damaged block, on the calling thread; may be empty
  // (pairs done, pairs asked) once a block of a read; true stops the read. May be empty.
  std::function<bool(uint64_t done, uint64_t asked)> progress;
};

class SeekableDecoder {
 public:
  // Reads the header (FileFailure with its refusal) and, when the source can seek, every
  // record length. Throws FileFailure, std::bad_alloc, std::system_error (no worker thread).
  SeekableDecoder(std::unique_ptr<RecordSource> source, SeekableSettings settings);
  ~SeekableDecoder();

  const HeaderRecord& header() const { return header_; }
  uint64_t pairs() const { return pairs_; }
  uint32_t block_count() const { return static_cast<uint32_t>(lengths_.size()); }
  // Blocks that have a record placed (a seekable source: planned when opened), or whose place
  // the lengths prove so far (from block 0 on, a source read front to back).
  uint32_t blocks_placed() const {
    return plan_ ? placed_ : static_cast<uint32_t>(offsets_.size());
  }
  bool checked() const { return settings_.check; }
  uint64_t position() const { return position_; }

  // Moves to pair `pair`; false (nothing changed) past the end, or behind the position on a
  // source that cannot seek.
  bool seek(uint64_t pair);

  // Reads up to `want` pairs, interleaved 16-bit samples in the host's byte order, into
  // samples[0 .. 2 want) and moves on by `got`. ORLEX_OK, ORLEX_DAMAGED (a block it touched is
  // damaged: told to the report once; its samples zero-filled where they could not be decoded, all
  // zeros where its place is not proved), ORLEX_CANCELLED. Throws FileFailure from the source.
  // Checked, the blocks the range covers whole are decoded by the workers straight into
  // `samples`, and no worker writes there once the call has returned.
  orlex_status read(int16_t* samples, size_t want, size_t& got);
  // The same samples as read's, each scaled by 1/32768 (exactly: -1 to 32767/32768).
  orlex_status read(float* samples, size_t want, size_t& got);

  struct ByteBuffer;
  struct BlockBuffers;  // kept, once a decoder ends, for the next one the process opens

 private:
  struct BlockSlot;
  struct Piece;
  struct FrameBlock;
  uint32_t block_of(uint64_t pair) const;
  void walk_to(uint32_t b);
  bool frames_fill(const uint8_t* record, uint32_t size, uint32_t b,
                   uint32_t* starts = nullptr) const;
  bool read_record(uint32_t b, ByteBuffer& record, uint32_t& got, uint32_t& stated, bool& flagged);
  void report(uint32_t b);
  template <typename Sample>
  void load(BlockSlot& slot, uint32_t b, Sample* to, uint32_t parts);
  template <typename Sample>
  bool load_parts(BlockSlot& slot, uint32_t b, uint8_t* pcm, Sample* to, uint32_t parts,
                  const uint32_t* starts = nullptr);
  template <typename Sample>
  void join_parts(BlockSlot& slot, Sample* to);
  void end_parts(BlockSlot& slot);
  void wait(BlockSlot& s);
  BlockSlot* find(uint32_t b);
  bool decoded(BlockSlot& s) const;
  BlockSlot* free_slot(uint32_t keep, uint32_t keep_end);
  template <typename Sample>
  bool start(uint32_t b, uint64_t from, uint64_t end, Sample* samples, uint32_t keep,
             uint32_t keep_end, uint32_t parts = 1);
  void drain();
  bool frames_of(uint32_t b, uint32_t first, uint32_t last);
  template <typename Sample>
  orlex_status read_checked(Sample* samples, size_t want, size_t& got);
  template <typename Sample>
  orlex_status read_frames(Sample* samples, size_t want, size_t& got);

  std::unique_ptr<RecordSource> source_;
  SeekableSettings settings_;
  HeaderRecord header_;
  std::optional<RecordPlan> plan_;  // a source that can seek: where every record lies
  uint32_t placed_ = 0;             // its records with a place
  std::vector<uint32_t> lengths_;   // PCM bytes per block
  // A source read front to back: the lengths walked so far.
  std::vector<uint64_t> offsets_;    // where each placed block's record starts
  uint64_t next_offset_ = 0;         // where the walk goes on
  bool walk_ended_ = false;          // a length out of range or past the end: no block after
  std::map<uint32_t, bool> filled_;  // records whose frames were checked to fill them exactly
  uint64_t pairs_ = 0;
  uint64_t position_ = 0;
  uint64_t read_end_ = UINT64_MAX;  // where the last read ended (none yet: past the end)
  std::vector<uint8_t> reported_;
  uint64_t tick_ = 0;
  std::vector<BlockSlot> slots_;
  std::unique_ptr<FrameBlock> frame_block_;
  std::unique_ptr<WorkerPool> pool_;  // last: stopped before the slots go
};

}  // namespace orlex
