// The container header assembled from the header record at its named offsets.
// SPDX-License-Identifier: MIT
#include "encoder/container_writer.h"

#include <cstring>

#include "common/format/bytes.h"

namespace orlex {

std::vector<uint8_t> build_container_header(const HeaderRecord& header) {
  const uint32_t extra = static_cast<uint32_t>(header.extra_chunk.size());
  std::vector<uint8_t> bytes(kContainerHeaderSize + extra);
  uint8_t* p = bytes.data();
  std::memcpy(p, kMagic, kMagicSize);
  p[kContainerModeAt] = static_cast<uint8_t>(header.mode);
  store_shared_fields(header, p + kContainerSharedAt);
  store_le32(p + kContainerExtraLengthAt, extra);
  if (extra) std::memcpy(p + kContainerExtraAt, header.extra_chunk.data(), extra);
  store_le32(p + kContainerExtraAt + extra, header.data_size);
  return bytes;
}

}  // namespace orlex
