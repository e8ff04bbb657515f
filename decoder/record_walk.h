// A walk over the block records of a container by their length fields, decoding no frame.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>

#include "common/format/header_record.h"

namespace orlex {

// Reads up to `size` bytes at `offset` of the container; fewer only where it ends.
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* dst, size_t size)>;

struct RecordWalk {
  uint32_t blocks = 0;   // blocks the header's data size calls for
  uint32_t present = 0;  // records whose length was in range and inside the container
  uint32_t min_record = 0, max_record = 0;
  uint64_t total_records = 0;   // bytes of the records present
  uint64_t end_of_records = 0;  // offset after the last record present
  bool damaged = false;         // a length out of range, past the end, or cut in its field
  uint32_t damaged_at = 0;
};

// Walks the records from first_record (the offset after the header) to at most `end`, the
// container's size. A length is checked against the range a record can have and against
// `end` before it is followed, so nothing at or after `end` is read; the walk stops at the
// first bad one. A container that ends exactly between records is cut, not damaged.
RecordWalk walk_records(const HeaderRecord& header, uint64_t first_record, uint64_t end,
                        const ReadAt& read_at);

}  // namespace orlex
