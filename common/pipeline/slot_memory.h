// Memory of the worker slots: one allocation per slot and file (kept for the next file in the
// programs), on huge pages where they pay.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace orlex {

struct SlotMemoryDeleter {
  size_t size = 0;  // as allocated (whole 2 MiB): the key of the kept memory
  bool huge_pages = false;
  size_t asked = 0;  // the size asked for: the kind of buffers carved from it
  void operator()(uint8_t* p) const;
};
using SlotMemory = std::unique_ptr<uint8_t[], SlotMemoryDeleter>;

// `size` bytes, not initialised, aligned to 2 MiB; with `huge_pages`, advised for
// transparent huge pages. Pages become resident where a block first touches them, on
// the thread that touches them. Huge pages pay only where one slot carries many blocks
// (huge_pages_pay()): elsewhere the kernel zeroes 2 MiB for each buffer a block uses
// in part, and a run takes three times the memory. Throws std::bad_alloc.
SlotMemory allocate_slot_memory(size_t size, bool huge_pages);

// For programs, which convert one file after another: from now on the memory of a
// finished run's slots is kept for the next run's (at most `most` slots; the programs
// pass what the runs in flight use between them), so that a batch of short files does
// not fault in and zero fresh pages for every file, and a slot given back after each
// block (shared coding threads) is taken again without a system call. Without this call
// (the library) slot memory is freed at the end of each run.
void keep_slot_memory_between_runs(size_t most);
// For a program's last run: from now on a finished slot's memory is freed at once, on
// the thread that finishes with it, and no longer kept (what is kept still serves the
// runs to come). Otherwise the exit frees all of it on one thread, after the work:
// about 10 ms for 90 MB, a tenth of a short batch on many threads.
void stop_keeping_slot_memory();
// Frees every slot kept now and keeps none from now on, as before the first
// keep_slot_memory_between_runs(): for a program done converting, and a test's fresh start.
void free_kept_slot_memory();
// The slots kept now, waiting for the next run.
size_t kept_slot_count();
// The slots in use by runs now (allocated and not yet given back), in the whole process.
size_t live_slot_count();

// Whether the slots of a run of `blocks` blocks over `slots` slots are worth huge pages:
// a run on one slot of at least 16 blocks.
inline constexpr bool huge_pages_pay(uint32_t blocks, size_t slots) {
  return slots == 1 && blocks >= 16;
}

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
