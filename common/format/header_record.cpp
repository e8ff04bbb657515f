// Byte layout of the header fields that the WAV header and the container header share.
// SPDX-License-Identifier: MIT
#include "common/format/header_record.h"

#include <cstring>

#include "common/format/bytes.h"

namespace orlex {

void store_shared_fields(const HeaderRecord& h, uint8_t* dst) {
  store_le32(dst, h.riff_size);
  std::memcpy(dst + 4, h.format_preamble.data(), kFormatPreambleSize);
  store_le16(dst + 18, h.channel_count);
  store_le32(dst + 20, h.sample_rate);
  std::memcpy(dst + 24, h.rate_and_alignment.data(), kRateAlignSize);
  store_le16(dst + 30, h.bits_per_sample);
}

void load_shared_fields(const uint8_t* src, HeaderRecord& h) {
  h.riff_size = load_le32(src);
  std::memcpy(h.format_preamble.data(), src + 4, kFormatPreambleSize);
  h.channel_count = load_le16(src + 18);
  h.sample_rate = load_le32(src + 20);
  std::memcpy(h.rate_and_alignment.data(), src + 24, kRateAlignSize);
  h.bits_per_sample = load_le16(src + 30);
}

}  // namespace orlex
