// The worker pipeline: every block coded once, loads and stores in block order, errors stop it.
// SPDX-License-Identifier: MIT
#include "common/io/block_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace orlex {
namespace {

// Drives the pipeline with steps that only record their slot and block, so ordering and slot reuse
// show without files or real coding. A load claims its slot in slot_block, the code step must find
// the same block there, and the store clears it to UINT32_MAX. A load that throws must reach the
// caller.
TEST(BlockPipeline, LoadsAndStoresInBlockOrderForEveryThreadCount) {
  for (const uint32_t threads : {1u, 2u, 3u, 7u, 1024u}) {
    for (const uint32_t blocks : {1u, 2u, 7u, 40u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << blocks << " blocks");
      const uint32_t slots = pipeline_slot_count(blocks, threads);
      EXPECT_LE(slots, blocks);
      EXPECT_LE(slots, threads + 1);
      EXPECT_LE(slots, hardware_threads() + 1);
      std::vector<uint32_t> slot_block(slots, UINT32_MAX);
      std::vector<uint32_t> loaded, stored;
      // Code steps of different blocks may run on several workers at once, so the counters are
      // atomic.
      std::vector<std::atomic<int>> coded(blocks);
      run_block_pipeline(
          blocks, threads,
          [&](uint32_t s, uint32_t b) {
            ASSERT_LT(s, slots);
            EXPECT_EQ(slot_block[s], UINT32_MAX) << "slot reused before its store";
            slot_block[s] = b;
            loaded.push_back(b);
          },
          [&](uint32_t s, uint32_t b) {
            EXPECT_EQ(slot_block[s], b);
            coded[b]++;
          },
          [&](uint32_t s, uint32_t b) {
            EXPECT_EQ(slot_block[s], b);
            slot_block[s] = UINT32_MAX;
            stored.push_back(b);
          });
      ASSERT_EQ(loaded.size(), blocks);
      ASSERT_EQ(stored.size(), blocks);
      for (uint32_t b = 0; b < blocks; ++b) {
        EXPECT_EQ(loaded[b], b);
        EXPECT_EQ(stored[b], b);
        EXPECT_EQ(coded[b], 1);
      }
    }
  }
}

TEST(BlockPipeline, AFailingLoadStopsThePipelineAndIsRethrown) {
  // One thread takes the sequential path; four use the pool if the process may run on at least two
  // hardware threads.
  for (const uint32_t threads : {1u, 4u}) {
    std::vector<uint32_t> stored;
    EXPECT_THROW(run_block_pipeline(
                     10, threads,
                     [](uint32_t, uint32_t b) {
                       // Only blocks 0 to 5 are loaded before this throws, so at most six can be
                       // stored.
                       if (b == 6) throw std::runtime_error("read failed");
                     },
                     [](uint32_t, uint32_t) {}, [&](uint32_t, uint32_t b) { stored.push_back(b); }),
                 std::runtime_error);
    // How many stores precede the stop depends on timing; they must run from block 0 without a
    // gap.
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], i);
    EXPECT_LE(stored.size(), 6u);
  }
}

}  // namespace
}  // namespace orlex
