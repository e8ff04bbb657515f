// Slot memory: kept for the next run in the programs, by size and page kind, never more than one
// run uses.
// SPDX-License-Identifier: MIT
#include "common/pipeline/slot_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orlex {
namespace {

// What is kept is the process's: each case starts as a program does, with nothing kept, whatever
// ran before it in the same process.
class SlotMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { free_kept_slot_memory(); }
  void TearDown() override { free_kept_slot_memory(); }
};

TEST_F(SlotMemoryTest, ARunReusesTheSlotsOfTheLastOneOfTheSameKindOnly) {
  constexpr size_t kMostKept = 8;            // the cap is the caller's, not the machine's
  keep_slot_memory_between_runs(kMostKept);  // as the programs do; only reuse follows from it here
  constexpr size_t kSize = 3 << 20;
  std::vector<uint8_t*> first;
  {
    std::vector<SlotMemory> run;
    for (int i = 0; i < 3; ++i) {
      run.push_back(allocate_slot_memory(kSize, false));
      std::memset(run.back().get(), i, kSize);  // the whole slot is usable
      first.push_back(run.back().get());
    }
  }
  {
    SlotMemory other_size = allocate_slot_memory(kSize + (4 << 20), false);
    SlotMemory other_kind = allocate_slot_memory(kSize, true);
    for (const uint8_t* p : first) {
      EXPECT_NE(other_size.get(), p);
      EXPECT_NE(other_kind.get(), p);
    }
    std::vector<SlotMemory> again;
    for (int i = 0; i < 3; ++i) {
      again.push_back(allocate_slot_memory(kSize, false));
      EXPECT_NE(std::find(first.begin(), first.end(), again.back().get()), first.end());
      EXPECT_EQ(reinterpret_cast<uintptr_t>(again.back().get()) % (2 << 20), 0u);
    }
  }
  // At most kMostKept slots stay: a run of more gives the rest back.
  const size_t before = kept_slot_count();  // those of the sizes above
  EXPECT_EQ(before, 5u);
  {
    std::vector<SlotMemory> run;
    for (size_t i = 0; i < kMostKept + 5; ++i) run.push_back(allocate_slot_memory(1 << 20, false));
    EXPECT_EQ(kept_slot_count(), before);  // none of this size was kept
  }
  EXPECT_EQ(kept_slot_count(), kMostKept);
}

// A run that codes both ways (an encode verified) reuses the encoder's slots for the decoder's
// blocks and back: their sizes differ, their allocations do not.
TEST_F(SlotMemoryTest, SizesOfOneAllocationServeEachOther) {
  keep_slot_memory_between_runs(16);
  constexpr size_t kEncoderSlot = 7 << 20, kDecoderSlot = kEncoderSlot - (200 << 10);
  { const SlotMemory encoder = allocate_slot_memory(kEncoderSlot, false); }
  const size_t kept = kept_slot_count();
  ASSERT_GE(kept, 1u);
  {
    const SlotMemory decoder = allocate_slot_memory(kDecoderSlot, false);
    EXPECT_EQ(kept_slot_count(), kept - 1);
    std::memset(decoder.get(), 1, kDecoderSlot);
  }
  EXPECT_EQ(kept_slot_count(), kept);
  const SlotMemory encoder = allocate_slot_memory(kEncoderSlot, false);
  EXPECT_EQ(kept_slot_count(), kept - 1);
  // What the other kind touched is no longer resident: the slot holds one kind's pages only.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(kDecoderSlot / page);
  ASSERT_EQ(mincore(encoder.get(), kDecoderSlot, resident.data()), 0);
  EXPECT_EQ(std::count(resident.begin(), resident.end(), 0), static_cast<long>(resident.size()));
}

// The programs' last run still takes what the runs before kept, but keeps nothing more:
// its slots are freed as they finish, not all at the exit.
TEST_F(SlotMemoryTest, AfterTheLastRunStartsFinishedSlotsAreFreedNotKept) {
  keep_slot_memory_between_runs(8);
  constexpr size_t kSize = 3 << 20;
  std::vector<uint8_t*> first;
  {
    std::vector<SlotMemory> run;
    for (int i = 0; i < 2; ++i) {
      run.push_back(allocate_slot_memory(kSize, false));
      first.push_back(run.back().get());
    }
  }
  ASSERT_EQ(kept_slot_count(), 2u);
  stop_keeping_slot_memory();
  {
    std::vector<SlotMemory> last;
    for (int i = 0; i < 3; ++i) last.push_back(allocate_slot_memory(kSize, false));
    EXPECT_EQ(kept_slot_count(), 0u);  // both kept ones were taken again
    EXPECT_NE(std::find(first.begin(), first.end(), last[0].get()), first.end());
    EXPECT_NE(std::find(first.begin(), first.end(), last[1].get()), first.end());
    last.pop_back();
    EXPECT_EQ(kept_slot_count(), 0u);
  }
  EXPECT_EQ(kept_slot_count(), 0u);
  EXPECT_EQ(live_slot_count(), 0u);
}

}  // namespace
}  // namespace orlex
