// Allocation of the worker slots' memory.
// SPDX-License-Identifier: MIT
#include "common/pipeline/slot_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "common/pipeline/trace.h"

namespace orlex {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// The memory of finished slots, for the next run; used only after
// keep_slot_memory_between_runs().
struct KeptMemory {
  std::mutex mutex;
  std::vector<std::pair<uint8_t*, SlotMemoryDeleter>> slots;
};
KeptMemory& kept() {
  static KeptMemory* const k = new KeptMemory;  // never destroyed: deleters may run at exit
  return *k;
}
std::atomic<bool> g_keep{false};
std::atomic<size_t> g_most_kept{0};
std::atomic<size_t> g_live{0};  // slots allocated to runs and not yet given back

}  // namespace

void keep_slot_memory_between_runs(size_t most) {
  g_most_kept.store(most);
  g_keep.store(true);
}

void stop_keeping_slot_memory() {
  g_keep.store(false);
}

void free_kept_slot_memory() {
  g_keep.store(false);
  g_most_kept.store(0);
  std::vector<std::pair<uint8_t*, SlotMemoryDeleter>> slots;
  {
    KeptMemory& k = kept();
    const std::lock_guard<std::mutex> lock(k.mutex);
    slots.swap(k.slots);
  }
  for (const auto& slot : slots) std::free(slot.first);
}

size_t kept_slot_count() {
  KeptMemory& k = kept();
  const std::lock_guard<std::mutex> lock(k.mutex);
  return k.slots.size();
}

size_t live_slot_count() {
  return g_live.load();
}

void SlotMemoryDeleter::operator()(uint8_t* p) const {
  ORLEX_TRACE_SPAN("free slot", static_cast<uint32_t>(size >> 10), huge_pages);
  g_live.fetch_sub(1);
  if (g_keep.load()) {
    KeptMemory& k = kept();
    const std::lock_guard<std::mutex> lock(k.mutex);
    if (k.slots.size() < g_most_kept.load()) {
      k.slots.emplace_back(p, *this);
      return;
    }
  }
  std::free(p);
}

SlotMemory allocate_slot_memory(size_t size, bool huge_pages) {
  ORLEX_TRACE_SPAN("allocate slot", static_cast<uint32_t>(size >> 10), huge_pages);
  // Kept by the size allocated: the encoder's slots and the decoder's (of one run that does
  // both, such as an encode verified) serve each other, a slot of the same kind first. A slot
  // that changes kind gives its pages back first (as a new one would have none): the other
  // kind's buffers lie elsewhere in it, and it would keep both resident.
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  const SlotMemoryDeleter key{rounded, huge_pages, size};
  uint8_t* reused = nullptr;
  bool other_kind = false;
  {
    KeptMemory& k = kept();  // empty unless keep_slot_memory_between_runs() was called
    const std::lock_guard<std::mutex> lock(k.mutex);
    auto found = k.slots.end();
    for (auto it = k.slots.begin(); it != k.slots.end(); ++it) {
      if (it->second.size != rounded || it->second.huge_pages != huge_pages) continue;
      if (found == k.slots.end() || it->second.asked == size) found = it;
      if (it->second.asked == size) break;
    }
    if (found != k.slots.end()) {
      reused = found->first;
      other_kind = found->second.asked != size;
      k.slots.erase(found);
      g_live.fetch_add(1);
    }
  }
  if (reused) {
    if (other_kind) madvise(reused, rounded, MADV_DONTNEED);  // reads as zeros: never initialised
    return SlotMemory(reused, key);
  }
  void* const p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (huge_pages)
    madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without it the buffers still work
#endif
  g_live.fetch_add(1);
  return SlotMemory(static_cast<uint8_t*>(p), key);
}

}  // namespace orlex
