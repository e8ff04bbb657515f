// Memory of the worker slots: one allocation per slot and file, on huge pages where the system
// offers them.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace orlex {

struct SlotMemoryDeleter {
  void operator()(uint8_t* p) const;
};
using SlotMemory = std::unique_ptr<uint8_t[], SlotMemoryDeleter>;

// `size` bytes, not initialised, aligned to 2 MiB and advised for transparent huge
// pages: a slot's buffers are touched once per file, and small pages would make the
// first touch of every 4 KiB a page fault. Throws std::bad_alloc.
SlotMemory allocate_slot_memory(size_t size);

// Bytes a buffer of `size` bytes takes in a slot: rounded up to 64, the alignment of each.
inline constexpr size_t slot_bytes(size_t size) {
  return (size + 63) & ~size_t{63};
}

// Carves the slot memory into consecutive buffers, each aligned to 64 bytes.
class SlotCarver {
 public:
  explicit SlotCarver(uint8_t* base) : base_(base) {}
  uint8_t* take(size_t size) {
    uint8_t* const p = base_ + used_;
    used_ += slot_bytes(size);
    return p;
  }
  // A scratch struct of plain arrays, default-initialised (its contents undefined).
  template <typename T>
  T* take_object() {
    return new (take(sizeof(T))) T;
  }

 private:
  uint8_t* base_;
  size_t used_ = 0;
};

}  // namespace orlex
