// Copies between byte streams, and the memory streams.
// SPDX-License-Identifier: MIT
#include "common/io/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/io/status.h"

namespace orlex {

// Gathers partial reads into full ones, copies streams in bounded chunks and gives Reader and
// Writer fallbacks that work through their basic read and write calls. The memory streams replace
// some of these with direct position arithmetic on a buffer.
size_t read_fully(Reader& in, uint8_t* dst, size_t size) {
  size_t got = 0;
  while (got < size) {
    const size_t r = in.read_some(dst + got, size - got);
    if (r == 0) break;
    got += r;
  }
  return got;
}

void copy_rest(Reader& in, Writer& out) {
  // Not zeroed: most files have nothing after their data, and zeroing 1 MiB faulted in
  // its 256 pages for every file (0.8 ms, a fifth of decoding a 2-second file).
  constexpr size_t kSize = 1 << 20;
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSize]);
  while (const size_t got = in.read_some(buffer.get(), kSize)) out.write(buffer.get(), got);
}

void Writer::write_zeros(uint64_t size) {
  static const uint8_t zeros[64 << 10] = {};
  while (size > 0) {
    // The minimum is taken in 64 bits, before narrowing to size_t. 150000 zeros go out as 65536,
    // 65536 and 18928.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof zeros));
    write(zeros, n);
    size -= n;
  }
}

size_t Reader::read_at(uint64_t, uint8_t*, size_t) {
  throw std::logic_error("read_at() on a stream that reads in order only");
}

size_t Reader::skip(size_t size) {
  uint8_t scratch[64 << 10];
  size_t skipped = 0;
  while (skipped < size) {
    const size_t want = std::min(sizeof scratch, size - skipped);
    const size_t got = read_fully(*this, scratch, want);
    skipped += got;
    // read_fully comes up short only at the end of the stream.
    if (got < want) break;
  }
  return skipped;
}

// ---- memory streams ----

size_t MemoryReader::read_some(uint8_t* dst, size_t size) {
  // position_ never passes size_, so the subtraction cannot wrap; at the end n is 0.
  const size_t n = std::min(size, size_ - position_);
  if (n) std::memcpy(dst, data_ + position_, n);
  position_ += n;
  return n;
}

size_t MemoryReader::read_at(uint64_t position, uint8_t* dst, size_t size) {
  // Returning here also keeps the subtraction below from wrapping.
  if (position >= size_) return 0;
  const size_t n = std::min<size_t>(size, size_ - static_cast<size_t>(position));
  std::memcpy(dst, data_ + position, n);
  return n;
}

size_t MemoryReader::skip(size_t size) {
  const size_t n = std::min(size, size_ - position_);
  position_ += n;
  return n;
}

void MemoryWriter::write(const uint8_t* src, size_t size) {
  // Comparing with the room left avoids overflow in a sum. With a limit of 10 and 8 bytes held,
  // writing 3 throws and appends nothing.
  if (size > limit_ - bytes.size()) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN);
  bytes.insert(bytes.end(), src, src + size);
}

}  // namespace orlex
