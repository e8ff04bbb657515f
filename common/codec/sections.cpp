// Entropy section writers and readers over the FSE and Huffman block coders.
// SPDX-License-Identifier: MIT
#include "common/codec/sections.h"

#include <cassert>
#include <cstring>

#include "common/codec/cpu_paths.h"
#include "common/entropy/fse.h"
#include "common/entropy/huf.h"
#include "common/format/bytes.h"
#include "common/format/format.h"

namespace orlex {

namespace {

// Section length field values with a meaning of their own.
constexpr uint32_t kLengthRaw = 0;
constexpr uint32_t kLengthRun = 1;
constexpr uint32_t kLengthField = 4;

// Largest plane a section holds (the Huffman coder's limit); bounds the writers' stack scratch.
constexpr uint32_t kMaxSectionPlane = kHufMaxInput;
static_assert(kMaxFramePairs <= kMaxSectionPlane);
constexpr size_t kMaxScratch = FSE_compressBound(kMaxSectionPlane);
static_assert(HUF_compressBound(kMaxSectionPlane) <= kMaxScratch);

void write_raw(const uint8_t* plane, uint32_t n, OutputCursor& out) {
  assert(out.room() >= kLengthField + n);
  store_le32(out.at(), kLengthRaw);
  if (n) std::memcpy(out.at() + kLengthField, plane, n);
  out.cursor += kLengthField + n;
}

// Runs `compress` either straight into the output (when the slot has the room)
// or into a stack scratch, and returns the verdict; a payload of 2 bytes or more
// ends up at out.at() + 4 either way.
template <typename Compress>
size_t compress_at_cursor(const uint8_t* plane, uint32_t n, OutputCursor& out, size_t bound,
                          Compress compress) {
  if (out.room() >= kLengthField + bound) return compress(out.at() + kLengthField, bound, plane, n);
  uint8_t scratch[kMaxScratch];
  const size_t r = compress(scratch, bound, plane, n);
  // Either coder's results: 0 and 1 are verdicts, above kEntropyMaxResult errors.
  if (r >= 2 && r <= kEntropyMaxResult) {
    assert(out.room() >= kLengthField + r);
    std::memcpy(out.at() + kLengthField, scratch, r);
  }
  return r;
}

// Checks that a section's length field and `payload` bytes after it lie inside
// data[0..size); the cursor is at the length field.
bool fits(uint32_t cursor, uint32_t size, uint32_t payload) {
  return cursor <= size && size - cursor >= kLengthField && size - cursor - kLengthField >= payload;
}

}  // namespace

uint32_t section_write_room(uint32_t n) {
  return kLengthField + static_cast<uint32_t>(FSE_compressBound(n));
}

namespace {

CoderPath coder_path() {
  return avx2_bmi2_fma_paths_on() ? CoderPath::bmi2 : CoderPath::portable;
}

}  // namespace

void write_fse_section(const uint8_t* plane, uint32_t n, const uint32_t* counts,
                       const HistogramSummary& h, OutputCursor& out) {
  assert(n <= kMaxSectionPlane);
  const CoderPath path = coder_path();
  const size_t r =
      compress_at_cursor(plane, n, out, FSE_compressBound(n),
                         [&](void* dst, size_t capacity, const void* src, size_t size) {
                           return FSE_compress_counted(dst, capacity, src, size, counts, h, path);
                         });
  if (FSE_isError(r) || r == 0) return write_raw(plane, n, out);
  if (r == kLengthRun) {
    assert(out.room() >= kLengthField + 1);
    store_le32(out.at(), kLengthRun);
    out.at()[kLengthField] = plane[0];
    out.cursor += kLengthField + 1;
    return;
  }
  assert(r < n - 1);
  store_le32(out.at(), static_cast<uint32_t>(r));
  out.cursor += kLengthField + static_cast<uint32_t>(r);
}

void write_huf_section(const uint8_t* plane, uint32_t n, const uint32_t* counts,
                       const HistogramSummary& h, OutputCursor& out) {
  assert(n <= kMaxSectionPlane);
  const CoderPath path = coder_path();
  const size_t r =
      compress_at_cursor(plane, n, out, HUF_compressBound(n),
                         [&](void* dst, size_t capacity, const void* src, size_t size) {
                           return HUF_compress_counted(dst, capacity, src, size, counts, h, path);
                         });
  // An error (weights that fit neither tree description form) is stored raw too.
  if (HUF_isError(r) || r == 0) return write_raw(plane, n, out);
  assert(r == 1 || r < n - 1);
  store_le32(out.at(), static_cast<uint32_t>(r));
  if (r == kLengthRun) out.at()[kLengthField] = plane[0];  // the run byte is the plane's value
  out.cursor += kLengthField + static_cast<uint32_t>(r);
}

void write_fse_section(const uint8_t* plane, uint32_t n, OutputCursor& out) {
  uint32_t counts[256];
  const HistogramSummary h = count_bytes(counts, plane, n);
  write_fse_section(plane, n, counts, h, out);
}

void write_huf_section(const uint8_t* plane, uint32_t n, OutputCursor& out) {
  uint32_t counts[256];
  const HistogramSummary h = count_bytes(counts, plane, n);
  write_huf_section(plane, n, counts, h, out);
}

bool skip_section(uint32_t n, const uint8_t* data, uint32_t size, uint32_t& cursor) {
  if (!fits(cursor, size, 0)) return false;
  const uint32_t length = load_le32(data + cursor);
  // Both kinds: a raw plane (length 0) holds n bytes, any other section `length` bytes (an
  // FSE run, length 1, its one byte).
  const uint32_t payload_size = length == kLengthRaw ? n : length;
  if (!fits(cursor, size, payload_size)) return false;
  cursor += kLengthField + payload_size;
  return true;
}

bool read_fse_section(uint8_t* dst, uint32_t n, const uint8_t* data, uint32_t size,
                      uint32_t& cursor) {
  if (!fits(cursor, size, 0)) return false;
  const uint32_t length = load_le32(data + cursor);
  const uint32_t payload_size = length == kLengthRaw ? n : length == kLengthRun ? 1 : length;
  if (!fits(cursor, size, payload_size)) return false;
  const uint8_t* const payload = data + cursor + kLengthField;
  cursor += kLengthField + payload_size;
  switch (length) {
    case kLengthRaw:
      if (n) std::memcpy(dst, payload, n);
      return true;
    case kLengthRun:
      if (n) std::memset(dst, payload[0], n);
      return true;
    default:
      return FSE_decompress(dst, n, payload, payload_size) == n;
  }
}

bool read_huf_section(uint8_t* dst, uint32_t n, const uint8_t* data, uint32_t size,
                      uint32_t& cursor) {
  if (!fits(cursor, size, 0)) return false;
  const uint32_t length = load_le32(data + cursor);
  const uint32_t payload_size = length == kLengthRaw ? n : length;
  if (!fits(cursor, size, payload_size)) return false;
  const uint8_t* const payload = data + cursor + kLengthField;
  cursor += kLengthField + payload_size;
  if (length == kLengthRaw) {
    if (n) std::memcpy(dst, payload, n);
    return true;
  }
  return HUF_decompress(dst, n, payload, payload_size) == n;
}

}  // namespace orlex
