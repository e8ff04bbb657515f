// Where things are in an .orlex image: its block records, channel streams and sections.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/format/format.h"

namespace orlex::test {

struct Section {
  size_t length_at;  // the u32 length field
  uint32_t length;
  size_t payload_at;
  size_t payload_size;  // n for a raw section (length 0)
};

struct Stream {
  uint32_t n;  // sample pairs of its frame
  size_t class_at;
  uint8_t class_byte;
  std::vector<Section> sections;
};

struct Record {
  size_t at;   // the record length field
  size_t end;  // one past the record
  uint32_t block_length;
  std::vector<Stream> streams;  // side and mid of every frame, in order
};

// Walks every block record and channel stream of a well-formed image (one the
// encoder wrote, or a golden vector), extra chunk and trailing bytes allowed. A walk
// that does not end a record where its length says fails the calling test.
inline std::vector<Record> walk_records(const std::vector<uint8_t>& orlex) {
  const Mode mode = static_cast<Mode>(orlex[kContainerModeAt]);
  const uint32_t coefficients = 2 * lpc_order(mode);
  const uint32_t extra = load_le32(&orlex[kContainerExtraLengthAt]);
  std::vector<Record> records;
  size_t at = kContainerHeaderSize + extra;
  for (const uint32_t length : block_lengths(load_le32(&orlex[kContainerExtraAt + extra]))) {
    Record r{at, at + load_le32(&orlex[at]), length, {}};
    size_t p = at + kRecordHeaderSize;
    for (const uint32_t f : frame_lengths(length, frame_size(mode))) {
      for (int channel = 0; channel < 2; ++channel) {
        Stream s{f / kBytesPerPair, p + 1 + coefficients, orlex[p + 1 + coefficients], {}};
        p = s.class_at + 1;
        if (s.class_byte >= kClassEscapes)
          p += kEscapeCountSize + kEscapeValueSize * size_t{load_le16(&orlex[p])};
        for (int k = 0; k < (s.class_byte < kClassTwoPlanes ? 1 : 2); ++k) {
          const uint32_t l = load_le32(&orlex[p]);
          s.sections.push_back({p, l, p + 4, l == 0 ? s.n : l});
          p += 4 + (l == 0 ? s.n : l);
        }
        r.streams.push_back(s);
      }
    }
    EXPECT_EQ(p, r.end) << "walk out of step in record " << records.size();
    records.push_back(r);
    at = r.end;
  }
  return records;
}

}  // namespace orlex::test
