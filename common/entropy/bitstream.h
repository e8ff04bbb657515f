// Bit streams of the entropy coders: a forward bit writer, a backward bit reader, highbit.
// SPDX-License-Identifier: MIT
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/format/bytes.h"  // header only: orlex_entropy links nothing of the project

namespace orlex {

// Index of the highest set bit of v (v > 0): floor(log2(v)).
constexpr unsigned highbit(uint32_t v) {
  return 31u - static_cast<unsigned>(std::countl_zero(v));
}

// Forward little-endian bit writer into dst[0..capacity). Bits fill each byte from
// its lowest bit up. Flushes store 8 bytes at once, so the last 7 bytes of the
// capacity are slack: a stream fits when its size is at most capacity - 7.
// A stream that does not fit sets `overflow` and stops storing; nothing is ever
// written outside dst[0..capacity).
struct BitWriter {
  uint8_t* dst;
  size_t capacity;
  size_t pos = 0;      // bytes already complete
  uint64_t acc = 0;    // pending bits, lowest first
  unsigned count = 0;  // number of pending bits, at most 63 after a flush: add <= 56 bits
  bool overflow = false;

  BitWriter(uint8_t* d, size_t cap) : dst(d), capacity(cap), overflow(cap < 8) {}

  // Appends the low nbits of value (value < 2^nbits, nbits <= 56 - pending bits).
  void add_bits(uint64_t value, unsigned nbits) {
    acc |= value << count;
    count += nbits;
  }
  // Appends the low nbits of value, ignoring its higher bits.
  void add_masked(uint64_t value, unsigned nbits) {
    add_bits(value & ((uint64_t{1} << nbits) - 1), nbits);
  }
  void flush() {
    const unsigned nbytes = count >> 3;
    if (pos + 8 <= capacity) {
      store_le64(dst + pos, acc);
    } else {
      overflow = true;  // keep the pending bits bounded; the stream is lost anyway
      acc = 0;
      count = 0;
      return;
    }
    pos += nbytes;
    acc >>= nbytes * 8;  // nbytes <= 7
    count &= 7;
  }
  // Completes the bytes of the stream, without an end mark. Returns its size in
  // bytes, or 0 on overflow.
  size_t finish() {
    flush();
    if (overflow) return 0;
    return pos + (count ? 1 : 0);
  }
  // Appends the end mark (a 1 bit) and completes the last byte, as a backward
  // stream needs. Returns the stream size in bytes, or 0 on overflow.
  size_t close() {
    add_bits(1, 1);
    return finish();
  }
};

// Backward bit reader over src[0..size): reading starts below the end mark (the
// highest set bit of the last byte) and goes toward src[0]. Bits past the start
// read as zeros and set the overflow state. Never reads outside src[0..size).
struct BitReader {
  const uint8_t* start = nullptr;
  const uint8_t* ptr = nullptr;  // container holds the 8 bytes at ptr (or all bytes when size < 8)
  uint64_t container = 0;
  unsigned consumed = 0;  // bits of the container already read, from its top

  // Returns false when the stream is empty or its last byte is 0 (no end mark).
  bool init(const uint8_t* src, size_t size) {
    if (size == 0) return false;
    const uint8_t last = src[size - 1];
    if (last == 0) return false;
    start = src;
    const unsigned mark_skip =
        static_cast<unsigned>(std::countl_zero(last)) + 1;  // countl_zero on 8 bits
    if (size >= 8) {
      ptr = src + size - 8;
      container = load_le64(ptr);
      consumed = mark_skip;
    } else {
      ptr = src;
      container = 0;
      for (size_t i = 0; i < size; ++i) container |= uint64_t{src[i]} << (8 * i);
      consumed = static_cast<unsigned>(8 * (8 - size)) + mark_skip;
    }
    return true;
  }

  // Top nbits (0..57) of what remains, without consuming them. Meaningful while
  // consumed + nbits <= 64; past that the missing low bits read as zeros, and
  // once consumed reaches 64 the value is unspecified (the stream has overflowed).
  uint64_t peek(unsigned nbits) const {
    return ((container << (consumed & 63)) >> 1) >> (63 - nbits);
  }
  // Top bits as an index of `nbits` bits (1..57); faster than peek when nbits > 0.
  uint64_t peek_nonzero(unsigned nbits) const {
    return (container << (consumed & 63)) >> (64 - nbits);
  }
  void skip(unsigned nbits) { consumed += nbits; }
  uint64_t read(unsigned nbits) {
    const uint64_t v = peek(nbits);
    consumed += nbits;
    return v;
  }
  // Moves the container down so that at most 7 bits of it are consumed, or as
  // far as the start allows.
  void reload() {
    size_t back = consumed >> 3;
    const size_t avail = static_cast<size_t>(ptr - start);
    if (back > avail) back = avail;
    if (back == 0) return;
    ptr -= back;
    consumed -= static_cast<unsigned>(back * 8);
    container = load_le64(ptr);
  }
  // Reload when the container's 8 bytes can move down freely (at least 8 bytes
  // remain before them); returns false when near the start.
  bool reload_fast() {
    if (ptr - start < 8) return false;
    ptr -= consumed >> 3;
    consumed &= 7;
    container = load_le64(ptr);
    return true;
  }
  // Bits read past the start of the stream.
  bool overflowed() const { return consumed > 64; }
  // Every bit of the stream read, none past it.
  bool finished_exactly() const { return ptr == start && consumed == 64; }
};

}  // namespace orlex
