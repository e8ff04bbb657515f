// The walk over the record lengths of a container.
// SPDX-License-Identifier: MIT
#include "decoder/record_walk.h"

#include <algorithm>

#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/format/format.h"

namespace orlex {

// Hops from record to record by their length fields, gathering counts and sizes until the block
// count, the end or a bad length stops it.
RecordWalk walk_records(const HeaderRecord& header, uint64_t first_record, uint64_t end,
                        const ReadAt& read_at) {
  RecordWalk walk;
  walk.blocks = static_cast<uint32_t>(block_lengths(header.data_size).size());
  uint64_t offset = first_record;
  for (uint32_t b = 0; b < walk.blocks; ++b) {
    uint8_t field[4];
    if (offset >= end) break;  // cut between records
    const uint32_t record = read_at(offset, field, 4) == 4 ? load_le32(field) : 0;
    // Here offset < end, so the subtraction cannot wrap; with 100 bytes left, a record of 101 is
    // rejected.
    if (!record_length_in_range(record) || record > end - offset) {
      walk.damaged = true;
      walk.damaged_at = b;
      break;
    }
    // The first record seeds the minimum, since the initial 0 would otherwise win.
    walk.min_record = walk.present ? std::min(walk.min_record, record) : record;
    walk.max_record = std::max(walk.max_record, record);
    walk.total_records += record;
    ++walk.present;
    offset += record;
  }
  walk.end_of_records = offset;
  return walk;
}

}  // namespace orlex
