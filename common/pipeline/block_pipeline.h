// Runs the blocks of a file through worker threads, with reads and writes in block order.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/io/byte_stream.h"

namespace orlex {

// The most worker threads a run asks for; larger requests are clamped to it.
inline constexpr uint32_t kMaxThreads = 1024;

// One step of the pipeline on a block: (slot index, block index).
using BlockStep = std::function<void(uint32_t slot, uint32_t block)>;

// The hardware threads this process may run on (its CPU affinity), at least 1;
// found once per process. No pipeline starts more workers than these: more would
// only take memory (a slot each) without coding faster.
uint32_t hardware_threads();

// The number of worker slots that a file of block_count blocks uses with
// `threads` threads (clamped to hardware_threads()): two a worker, so that blocks
// are read and written while every worker codes and a slow block does not leave
// the others idle, and never more than there are blocks. A slot's memory is resident
// only as far as a block uses it (a few MiB).
uint32_t pipeline_slot_count(uint32_t block_count, uint32_t threads);

// For programs whose files overlap (a batch, where files start while the ones before them
// finish): from now on the pipelines of this process that run with two threads or more are
// served by one pool of `threads` coding threads (at most hardware_threads()), started now,
// which codes the blocks of the earliest begun pipeline first; and between them those
// pipelines hold at most shared_slot_count(threads, blocks_per_thread) blocks at once (a
// pipeline that holds none takes one beyond that, so that a file never waits for the files after
// it). 0 ends the sharing and joins the threads; no pipeline may be running then. Without this
// call (the library) each pipeline codes with threads of its own.
void share_coding_threads(uint32_t threads, uint32_t blocks_per_thread = 2);
// The blocks that pipelines on `threads` shared coding threads hold at once, at most:
// `blocks_per_thread` a thread (one being coded, one loaded for the thread's next block, and
// with 3 one more coded and waiting for the file's writes before it, where a slot takes little
// memory), and two more.
inline constexpr uint32_t shared_slot_count(uint32_t threads, uint32_t blocks_per_thread = 2) {
  return blocks_per_thread * threads + 2;
}
// The blocks a thread a batch of the decoder (whose slots hold about 2 MiB where a block is
// in flight, against about 3 for the encoder's) keeps in flight on shared coding threads.
inline constexpr uint32_t kDecoderBlocksPerThread = 3;
// Whether, with coding threads shared, the pipelines running leave slots unused and none
// waits for one: then another file may start, and give the coding threads more blocks.
bool pipelines_have_room();
// How many pipelines have begun on the shared coding threads so far.
uint64_t pipelines_begun();

// For a program whose files overlap on shared coding threads, each on a thread of its own:
// when the next file may start. While fewer than two are in flight (the one whose turn it is
// and the next), at once; beyond that, up to `most`, while the pipelines leave slots unused
// (pipelines_have_room()), one at a time: once the last file started has begun its pipeline,
// or has ended.
class FileStarts {
 public:
  explicit FileStarts(size_t most) : most_(most) {}
  // Whether another file may start, `in_flight` being started and not yet done.
  bool may_start(size_t in_flight, bool last_ended) const {
    if (in_flight < 2) return true;
    return in_flight < most_ && pipelines_have_room() && (pipelines_begun() > begun_ || last_ended);
  }
  // Another file starts.
  void started() { begun_ = pipelines_begun(); }

 private:
  size_t most_;
  uint64_t begun_ = 0;  // pipelines begun when the last file started
};

// For every block in order, on the calling thread: load(slot, block); then
// code(slot, block) on a worker thread; then, again in block order, store(slot, block)
// on a writer thread of its own (with StoreThread::kCalling, on the calling thread
// before the load that reuses the slot; with kAnyThread on shared coding threads, on the
// worker that coded it or a block after it), so that reading, coding and writing overlap. A slot
// holds one block from its load to its store, and each step sees what the one before
// it left in the slot. With threads < 2 or a single block everything runs on the
// calling thread; threads above hardware_threads() count as hardware_threads(). The
// output is the same.
// An exception from load stops the pipeline: the workers and the writer are joined and
// it is rethrown. An exception from code is rethrown in place of that block's store;
// one from store (or from code) stops the writer, the loads stop, and after the join it
// is rethrown. The blocks stored before it were stored in order.
// Where the stores run: on a writer thread, or on the calling thread between its
// loads (for a sink that must be written from the caller's thread). kAnyThread: on shared
// coding threads, the worker that codes the block stored next stores it and the coded
// blocks after it (one worker at a time, in block order), so that no coded block waits for
// another thread to wake; else as kWriter. Only for a sink whose writes never wait for
// another pipeline to go on (an output's turn in a batch): a worker that waited there
// could keep the blocks of the file before it from being coded.
enum class StoreThread { kWriter, kCalling, kAnyThread };
// Where the stores into `out` may run: kCalling for a sink of the caller's thread only,
// kWriter for one whose writes may wait for the output's turn, else kAnyThread.
StoreThread store_thread_for(Writer& out);

// retire(slot, block), when given, runs right after the store of a slot's last block,
// for every slot but the one of the pipeline's last block, so that the slot's memory can
// be given back while the last blocks are coded (the slot is not used again); with workers
// of the pipeline's own, on a thread of its own, alongside the other slots' steps, and done
// before the pipeline returns. It does not throw. On shared
// coding threads it runs after the store of every block but the last, and the load of the
// slot's next block, if any, brings its memory back: a file holds memory only for the
// blocks it has in flight.
void run_block_pipeline(uint32_t block_count, uint32_t threads, const BlockStep& load,
                        const BlockStep& code, const BlockStep& store,
                        StoreThread stores = StoreThread::kWriter, const BlockStep& retire = {});

}  // namespace orlex
