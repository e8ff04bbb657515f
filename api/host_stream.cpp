// Byte streams over the host's callbacks.
// SPDX-License-Identifier: MIT
#include "api/host_stream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/io/status.h"

namespace orlex::api {

// Carries bytes through the host's callbacks, or into a malloc'd buffer. Construction probes a
// seekable input for its place and its end, then goes back; if either is unavailable, seeking is
// dropped and the input is read as a stream. Sequential reads and skips advance position_, while
// read_at goes elsewhere and returns to it, so the host's place must match position_ between
// calls. The buffer writer owns its memory until release, and growth may move it, making earlier
// pointers into it stale.
HostReader::HostReader(orlex_read_fn fn, void* context, orlex_seek_fn seek)
    : fn_(fn), context_(context), seek_(seek) {
  if (!seek_) return;
  const long long at = seek_(context_, 0, 1);
  const long long end = at < 0 ? -1 : seek_(context_, 0, 2);
  if (end < at || seek_(context_, at, 0) != at) {
    seek_ = nullptr;                                                // read on as a stream
    if (at >= 0 && end >= 0) throw FileFailure(ORLEX_READ_FAILED);  // lost its place
    return;
  }
  position_ = static_cast<uint64_t>(at);
  size_ = static_cast<uint64_t>(end);
}

size_t HostReader::read_on(uint8_t* dst, size_t size) {
  size_t got = 0;
  while (got < size) {
    const long long r = fn_(context_, dst + got, size - got);
    // The sign is tested first, so the cast cannot turn -1 into a huge count. With 100 asked and
    // 60 received, an answer of 41 is refused.
    if (r < 0 || static_cast<unsigned long long>(r) > size - got)
      throw FileFailure(ORLEX_READ_FAILED);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

size_t HostReader::read_some(uint8_t* dst, size_t size) {
  if (ended_) return 0;
  const size_t got = read_on(dst, size);
  // Remembers the end, so later calls return 0 without asking the host again.
  if (got < size) ended_ = true;
  position_ += got;
  return got;
}

void HostReader::seek_to(uint64_t offset) {
  if (seek_(context_, static_cast<long long>(offset), 0) != static_cast<long long>(offset))
    throw FileFailure(ORLEX_READ_FAILED);
}

size_t HostReader::read_at(uint64_t position, uint8_t* dst, size_t size) {
  if (!seek_) return Reader::read_at(position, dst, size);
  if (position >= size_) return 0;
  seek_to(position);
  // Stops at the known end: with size_ 1000, asking for 200 bytes at 900 reads 100.
  const size_t got = read_on(dst, static_cast<size_t>(std::min<uint64_t>(size, size_ - position)));
  seek_to(position_);
  return got;
}

size_t HostReader::skip(size_t size) {
  if (!seek_) return Reader::skip(size);
  // The inner min keeps the subtraction from wrapping if position_ has passed size_.
  const size_t n =
      static_cast<size_t>(std::min<uint64_t>(size, size_ - std::min(size_, position_)));
  seek_to(position_ + n);
  position_ += n;
  return n;
}

void HostWriter::write(const uint8_t* src, size_t size) {
  if (failed_) throw FileFailure(ORLEX_WRITE_FAILED);
  if (size == 0) return;
  if (fn_(context_, src, size) != 0) {
    failed_ = true;
    throw FileFailure(ORLEX_WRITE_FAILED);
  }
}

namespace {

// Room of many MiB filled by the workers at once takes its pages 2 MiB at a time (a few
// hundred faults in place of hundreds of thousands); a hint the system may ignore.
void advise_huge_pages(uint8_t* start, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  // Rounds the start up and the end down to 2 MiB, so only whole huge pages within the room are
  // advised: 6 MiB starting at 3 MiB gives 4 to 8 MiB.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + size) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

MallocWriter::~MallocWriter() {
  std::free(data_);
}

void MallocWriter::write(const uint8_t* src, size_t size) {
  if (size == 0) return;
  if (size > capacity_ - size_) {
    if (size > SIZE_MAX / 2 - size_) throw std::bad_alloc();
    // Doubling keeps repeated small writes from reallocating each time: a full 4096-byte buffer
    // given 100 more bytes grows to 8192.
    const size_t capacity = std::max<size_t>({size_ + size, capacity_ * 2, 4096});
    // Held apart from data_, because a failed realloc leaves the old block allocated and the
    // destructor must still free it.
    void* grown = std::realloc(data_, capacity);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, src, size);
  size_ += size;
}

uint8_t* MallocWriter::extend_in_place(uint64_t size) {
  if (size > SIZE_MAX / 2 - size_) throw std::bad_alloc();
  if (size > capacity_ - size_) {
    void* grown = std::realloc(data_, std::max<size_t>(size_ + size, 1));
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = std::max<size_t>(size_ + size, 1);
  }
  uint8_t* const room = data_ + size_;
  size_ += size;
  // Advised before the caller fills the room, as the hint matters when pages are first touched.
  advise_huge_pages(room, static_cast<size_t>(size));
  return room;
}

void MallocWriter::release(uint8_t** out, size_t* out_size) {
  if (!data_) data_ = static_cast<uint8_t*>(std::malloc(1));
  if (!data_) throw std::bad_alloc();
  *out = data_;
  *out_size = size_;
  // Ownership has passed to the caller, so the destructor must find nothing to free.
  data_ = nullptr;
  size_ = capacity_ = 0;
}

}  // namespace orlex::api
