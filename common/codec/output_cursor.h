// An output buffer and the cursor at which its next byte goes.
// SPDX-License-Identifier: MIT
#pragma once

#include <cassert>
#include <cstdint>

namespace orlex {

// The buffer is owned by the slot; writers append at `cursor` and advance it.
// Writers assert that `capacity` holds what they append: the slot is sized for
// the record bound plus the room one section needs while it is being written.
struct OutputCursor {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t cursor = 0;

  uint8_t* at() { return data + cursor; }
  uint32_t room() const { return capacity - cursor; }
  void put_byte(uint8_t v) {
    assert(cursor < capacity);
    data[cursor++] = v;
  }
};

}  // namespace orlex
