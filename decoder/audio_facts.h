// What an .orlex file tells of its audio without decoding a frame: the INFO tags of its LIST
// chunk and a digest of its samples made from the block checksums.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/format/header_record.h"
#include "decoder/record_reader.h"

namespace orlex {

// The tags of a LIST payload of the form "INFO" (id, u32 size, text, pad byte), each text up to
// its first NUL; empty where a tag is absent or the payload is no INFO list. A subchunk whose
// size runs past the payload ends the walk.
struct InfoTags {
  std::string title;     // INAM
  std::string artist;    // IART
  std::string album;     // IPRD
  std::string date;      // ICRD
  std::string comment;   // ICMT
  std::string software;  // ISFT
};
InfoTags read_info_tags(const std::vector<uint8_t>& list);

// XXH3 (64 bits, seed 0) of the data size (u64) and every record's checksum (u32), little-endian,
// in block order: the same for the same samples whatever the mode, level, header or trailing
// bytes. Needs every record (walk.present == walk.blocks), else nullopt.
std::optional<uint64_t> audio_digest(const HeaderRecord& header, uint64_t first_record,
                                     const RecordWalk& walk, const ReadAt& read_at);

}  // namespace orlex
