// Runs the blocks of a file through worker threads, with reads and writes in block order.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>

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
// `threads` threads (clamped to hardware_threads()): one more than the workers, so
// that a block can be read while every worker codes, and never more than there are
// blocks.
uint32_t pipeline_slot_count(uint32_t block_count, uint32_t threads);

// For every block in order, on the calling thread: load(slot, block); then
// code(slot, block) on a worker thread; then, again in block order on the calling
// thread, store(slot, block). A slot holds one block from its load to its store.
// With threads < 2 or a single block everything runs on the calling thread; threads
// above hardware_threads() count as hardware_threads(). The output is the same.
// An exception from load or store (calling thread) stops the pipeline: the
// workers are joined and the exception is rethrown. `code` must not throw.
void run_block_pipeline(uint32_t block_count, uint32_t threads, const BlockStep& load,
                        const BlockStep& code, const BlockStep& store);

}  // namespace orlex
