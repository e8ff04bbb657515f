// The worker pipeline: every block coded once, loads and stores in block order, errors stop it.
// SPDX-License-Identifier: MIT
#include "common/pipeline/block_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/io/status.h"

namespace orlex {
namespace {

TEST(BlockPipeline, LoadsAndStoresInBlockOrderForEveryThreadCount) {
  for (const uint32_t threads : {1u, 2u, 3u, 7u, 1024u}) {
    for (const uint32_t blocks : {1u, 2u, 7u, 40u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << blocks << " blocks");
      const uint32_t slots = pipeline_slot_count(blocks, threads);
      EXPECT_LE(slots, blocks);
      EXPECT_LE(slots, 2 * threads);  // two a worker at most: the memory bound
      EXPECT_LE(slots, 2 * hardware_threads());
      std::vector<uint32_t> slot_block(slots, UINT32_MAX);
      std::vector<uint32_t> loaded, stored;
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
  for (const uint32_t threads : {1u, 4u}) {
    std::vector<uint32_t> stored;
    EXPECT_THROW(run_block_pipeline(
                     10, threads,
                     [](uint32_t, uint32_t b) {
                       if (b == 6) throw std::runtime_error("read failed");
                     },
                     [](uint32_t, uint32_t) {}, [&](uint32_t, uint32_t b) { stored.push_back(b); }),
                 std::runtime_error);
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], i);
    EXPECT_LE(stored.size(), 6u);
  }
}

// Both places of the stores keep the order, and each step sees what the one before left in
// the slot (a writer thread that stored a slot before its code step ended would see 0).
TEST(BlockPipeline, StoresSeeTheCodedSlotOnEitherThread) {
  for (const StoreThread where :
       {StoreThread::kWriter, StoreThread::kCalling, StoreThread::kAnyThread}) {
    for (const uint32_t threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, stores "
                                      << (where == StoreThread::kWriter    ? "on a writer"
                                          : where == StoreThread::kCalling ? "here"
                                                                           : "on the workers"));
      const uint32_t blocks = 60;
      std::vector<uint32_t> value(pipeline_slot_count(blocks, threads), 0);
      std::vector<uint32_t> stored;
      run_block_pipeline(
          blocks, threads, [&](uint32_t s, uint32_t b) { value[s] = b + 1; },
          [&](uint32_t s, uint32_t) { value[s] *= 3; },
          [&](uint32_t s, uint32_t b) {
            EXPECT_EQ(value[s], 3 * (b + 1));
            stored.push_back(b);
          },
          where);
      ASSERT_EQ(stored.size(), blocks);
      for (uint32_t b = 0; b < blocks; ++b) EXPECT_EQ(stored[b], b);
    }
  }
}

// A failing store or code step (a write error, a worker's read error) stops the pipeline
// after the blocks before it were stored in order, and comes back on the calling thread,
// a file failure with its system reason.
TEST(BlockPipeline, AFailingStoreOrCodeStepStopsThePipelineAndIsRethrown) {
  for (const StoreThread where :
       {StoreThread::kWriter, StoreThread::kCalling, StoreThread::kAnyThread}) {
    for (const bool in_code : {false, true}) {
      for (const uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, code " << in_code);
        std::vector<uint32_t> stored;
        uint32_t loaded = 0;
        const auto fail = [](uint32_t b) {
          if (b == 5) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, 28);
        };
        try {
          run_block_pipeline(
              40, threads, [&](uint32_t, uint32_t) { ++loaded; },
              [&](uint32_t, uint32_t b) {
                if (in_code) fail(b);
              },
              [&](uint32_t, uint32_t b) {
                if (!in_code) fail(b);
                stored.push_back(b);
              },
              where);
          ADD_FAILURE() << "the failure was lost";
        } catch (const FileFailure& failure) {
          EXPECT_EQ(failure.status(), ORLEX_OUTPUT_NOT_WRITTEN);
          EXPECT_EQ(last_system_error(), 28);
        }
        ASSERT_EQ(stored.size(), 5u);
        for (uint32_t b = 0; b < 5; ++b) EXPECT_EQ(stored[b], b);
        EXPECT_LE(loaded, 5 + pipeline_slot_count(40, threads));  // the loads stopped
      }
    }
  }
}

// On shared coding threads, stores that may run on any thread run on the workers, as each
// block is coded: still in block order, one at a time, each seeing what its code step left in
// the slot, none on the calling thread; a failing store or code step stops its pipeline after
// the blocks before it were stored, and comes back to its caller alone. Blocks finish out of
// order (a code step's time varies), and two pipelines run side by side, as files of a batch.
TEST(BlockPipeline, OnSharedThreadsTheWorkersStoreEachBlockInOrder) {
  share_coding_threads(4);
  const bool shared = std::min(4u, hardware_threads()) >= 2;
  constexpr uint32_t kBlocks = 40;
  constexpr uint32_t kNever = UINT32_MAX;
  struct Case {
    const char* name;
    uint32_t store_fails_at, code_fails_at;
  };
  const auto run = [&](const Case& c, std::vector<uint32_t>& stored) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<uint32_t> value(pipeline_slot_count(kBlocks, 4), 0);
    std::atomic<int> storing{0};
    try {
      run_block_pipeline(
          kBlocks, 4, [&](uint32_t s, uint32_t b) { value[s] = b + 1; },
          [&](uint32_t s, uint32_t b) {
            if (b == c.code_fails_at) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, 28);
            std::this_thread::sleep_for(std::chrono::microseconds((b * 37) % 400));
            value[s] *= 3;
          },
          [&](uint32_t s, uint32_t b) {
            EXPECT_EQ(++storing, 1) << "two stores at once";
            if (shared) {
              EXPECT_NE(std::this_thread::get_id(), caller) << "stored on the calling thread";
            }
            EXPECT_EQ(value[s], 3 * (b + 1)) << "block " << b;
            std::this_thread::sleep_for(std::chrono::microseconds(100));  // as a write takes
            --storing;
            if (b == c.store_fails_at) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, 28);
            stored.push_back(b);
          },
          StoreThread::kAnyThread);
      EXPECT_EQ(std::min(c.store_fails_at, c.code_fails_at), kNever) << "the failure was lost";
    } catch (const FileFailure& failure) {
      EXPECT_EQ(failure.status(), ORLEX_OUTPUT_NOT_WRITTEN);
      EXPECT_EQ(last_system_error(), 28);
    }
  };
  for (const Case& c : {Case{"no failure", kNever, kNever}, Case{"a failing store", 5, kNever},
                        Case{"a failing code step", kNever, 5}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> stored, beside;
    std::thread other([&] { run(Case{"beside", kNever, kNever}, beside); });
    run(c, stored);
    other.join();
    const uint32_t expected = std::min({c.store_fails_at, c.code_fails_at, kBlocks});
    ASSERT_EQ(stored.size(), expected);
    for (uint32_t b = 0; b < expected; ++b) EXPECT_EQ(stored[b], b);
    ASSERT_EQ(beside.size(), kBlocks) << "the pipeline beside it was stopped too";
    for (uint32_t b = 0; b < kBlocks; ++b) EXPECT_EQ(beside[b], b);
  }
  share_coding_threads(0);
}

// A slot is retired once, right after the store of its last block, and never loaded again;
// the slot of the very last block is left to the caller.
TEST(BlockPipeline, EachSlotIsRetiredAfterItsLastStore) {
  for (const StoreThread where :
       {StoreThread::kWriter, StoreThread::kCalling, StoreThread::kAnyThread}) {
    for (const uint32_t threads : {1u, 2u, 5u}) {
      for (const uint32_t blocks : {1u, 3u, 17u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << blocks << " blocks");
        const uint32_t slots = pipeline_slot_count(blocks, threads);
        std::vector<int> retired(slots, 0);
        std::vector<uint32_t> last_stored(slots, UINT32_MAX);
        std::mutex m;  // loads and stores run on different threads
        run_block_pipeline(
            blocks, threads,
            [&](uint32_t s, uint32_t) {
              const std::lock_guard<std::mutex> lock(m);
              EXPECT_EQ(retired[s], 0) << "a retired slot was loaded";
            },
            [](uint32_t, uint32_t) {},
            [&](uint32_t s, uint32_t b) {
              const std::lock_guard<std::mutex> lock(m);
              EXPECT_EQ(retired[s], 0) << "a retired slot was stored";
              last_stored[s] = b;
            },
            where,
            [&](uint32_t s, uint32_t b) {
              const std::lock_guard<std::mutex> lock(m);
              EXPECT_EQ(last_stored[s], b);
              EXPECT_GE(b + slots, blocks) << "retired with a block still to come";
              ++retired[s];
            });
        for (uint32_t s = 0; s < slots; ++s) {
          const bool holds_last = s == (blocks - 1) % slots;
          EXPECT_EQ(retired[s], holds_last || slots == 1 ? 0 : 1) << "slot " << s;
        }
      }
    }
  }
}

// Pipelines of one process that share their coding threads (the files of a batch that
// overlap) never code more blocks at once than that count, and hold no more blocks between
// them than the shared slots (two or three a thread, as asked, and two), one more each at most;
// each slot's memory goes back after every store but the last and comes back with the next load.
// Stores on the calling thread too: there a pipeline waiting for a slot stores what it has
// coded, or two of them would wait for each other's slots for ever.
TEST(BlockPipeline, SharedCodingThreadsBoundEveryPipelineTogether) {
  for (const uint32_t per_thread : {2u, kDecoderBlocksPerThread}) {
    SCOPED_TRACE(testing::Message() << per_thread << " blocks a thread");
    share_coding_threads(2, per_thread);
    const uint32_t workers = std::min(2u, hardware_threads());
    const bool shared = workers >= 2;  // on one thread each runs on its calling thread alone
    const auto raise = [](std::atomic<int>& most, int now) {
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
    };
    constexpr uint32_t kBlocks = 12;
    for (const StoreThread where : {StoreThread::kWriter, StoreThread::kCalling}) {
      SCOPED_TRACE(where == StoreThread::kWriter ? "stores on a writer" : "stores here");
      std::atomic<int> coding{0}, most_coding{0}, held{0}, most_held{0};
      const auto run = [&](std::vector<int>& memory, int& retired) {
        run_block_pipeline(
            kBlocks, 3,
            [&](uint32_t s, uint32_t) {
              if (shared) {
                EXPECT_EQ(memory[s], 0) << "loaded into a slot that holds a block";
              }
              memory[s] = 1;
              raise(most_held, ++held);
              // Slow loads: the two pipelines take the shared slots in turn.
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            [&](uint32_t, uint32_t) {
              raise(most_coding, ++coding);
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
              --coding;
            },
            [&](uint32_t s, uint32_t) { EXPECT_EQ(memory[s], 1) << "stored from a retired slot"; },
            where,
            [&](uint32_t s, uint32_t) {
              memory[s] = 0;
              ++retired;
              --held;
            });
      };
      // Three pipelines, whose slots together are more than the shared ones.
      const uint32_t slots = pipeline_slot_count(kBlocks, 3);
      std::vector<std::vector<int>> memory(3, std::vector<int>(slots, 0));
      std::vector<int> retired(3, 0);
      std::thread first([&] { run(memory[0], retired[0]); });
      std::thread second([&] { run(memory[1], retired[1]); });
      run(memory[2], retired[2]);
      first.join();
      second.join();
      if (shared) {
        EXPECT_LE(most_coding.load(), static_cast<int>(workers));
        EXPECT_LE(most_held.load(), static_cast<int>(shared_slot_count(workers, per_thread) + 3));
        for (const int r : retired) EXPECT_EQ(r, static_cast<int>(kBlocks - 1));
        EXPECT_TRUE(pipelines_have_room());
      }
    }
  }
  share_coding_threads(0);  // ends the sharing
  EXPECT_FALSE(pipelines_have_room());
}

}  // namespace
}  // namespace orlex
