// Allocation of the worker slots' memory.
#include "common/io/slot_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace orlex {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

void SlotMemoryDeleter::operator()(uint8_t* p) const {
  std::free(p);
}

SlotMemory allocate_slot_memory(size_t size, bool huge_pages) {
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* const p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (huge_pages)
    madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without it the buffers still work
#endif
  return SlotMemory(static_cast<uint8_t*>(p));
}

}  // namespace orlex
