// Byte streams over the host's callbacks.
// SPDX-License-Identifier: MIT
#include "api/host_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/io/status.h"

namespace orlex::api {

// Keeps asking until size bytes are there, so a result below size means the input has ended.
size_t HostReader::read_some(uint8_t* dst, size_t size) {
  size_t got = 0;
  while (got < size && !ended_) {
    const long long r = fn_(context_, dst + got, size - got);
    // The sign is tested first, so the cast sees no negative value. A count above the request
    // would push got past size.
    if (r < 0 || static_cast<unsigned long long>(r) > size - got)
      throw FileFailure(ORLEX_READ_FAILED);
    if (r == 0) ended_ = true;
    got += static_cast<size_t>(r);
  }
  return got;
}

void HostWriter::write(const uint8_t* src, size_t size) {
  // After one failure the host is not called again.
  if (failed_) throw FileFailure(ORLEX_WRITE_FAILED);
  if (size == 0) return;
  if (fn_(context_, src, size) != 0) {
    failed_ = true;
    throw FileFailure(ORLEX_WRITE_FAILED);
  }
}

MallocWriter::~MallocWriter() {
  std::free(data_);
}

void MallocWriter::write(const uint8_t* src, size_t size) {
  if (size == 0) return;
  if (size > capacity_ - size_) {
    // Keeps both the sum and the doubled capacity below from overflowing.
    if (size > SIZE_MAX / 2 - size_) throw std::bad_alloc();
    const size_t capacity = std::max<size_t>({size_ + size, capacity_ * 2, 4096});
    void* grown = std::realloc(data_, capacity);
    // A failed realloc leaves the old block valid, and the destructor frees it.
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, src, size);
  size_ += size;
}

void MallocWriter::release(uint8_t** out, size_t* out_size) {
  // Even an empty output gives the caller a pointer that is not null.
  if (!data_) data_ = static_cast<uint8_t*>(std::malloc(1));
  if (!data_) throw std::bad_alloc();
  *out = data_;
  *out_size = size_;
  // The caller now owns the block, so the destructor must not free it.
  data_ = nullptr;
  size_ = capacity_ = 0;
}

}  // namespace orlex::api
