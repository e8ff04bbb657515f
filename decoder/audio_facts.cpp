// The INFO tags of a LIST payload, and the digest of the block checksums.
// SPDX-License-Identifier: MIT
#include "decoder/audio_facts.h"

#include <xxhash.h>

#include <cstring>
#include <new>

#include "common/format/bytes.h"

namespace orlex {

// Gathers facts about a file's audio without decoding any of it. read_info_tags walks the
// subchunks of a LIST payload held in memory and returns empty tags when the payload is not an
// INFO list. audio_digest goes from record head to record head through read_at and hashes only the
// checksums stored there. The two share no state.
InfoTags read_info_tags(const std::vector<uint8_t>& list) {
  InfoTags tags;
  if (list.size() < 4 || std::memcmp(list.data(), "INFO", 4) != 0) return tags;
  const struct {
    const char* id;
    std::string* text;
  } wanted[] = {{"INAM", &tags.title}, {"IART", &tags.artist},  {"IPRD", &tags.album},
                {"ICRD", &tags.date},  {"ICMT", &tags.comment}, {"ISFT", &tags.software}};
  for (size_t at = 4; list.size() - at >= 8;) {
    const uint8_t* sub = list.data() + at;
    const uint64_t size = load_le32(sub + 4);
    // Compared with the bytes left after the 8-byte subchunk head, so the text read below stays
    // inside the payload.
    if (size > list.size() - at - 8) break;
    for (const auto& w : wanted) {
      if (std::memcmp(sub, w.id, 4) != 0) continue;
      // The text need not end in a NUL, so strnlen stops at the subchunk size. A repeated id
      // overwrites the earlier text.
      const char* text = reinterpret_cast<const char*>(sub + 8);
      *w.text = std::string(text, strnlen(text, static_cast<size_t>(size)));
    }
    // Subchunks are padded to even length: size 5 advances 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
    // A missing last pad byte puts `at` one past the end, where the unsigned subtraction in the
    // loop condition would wrap.
    if (at > list.size()) break;
  }
  return tags;
}

std::optional<uint64_t> audio_digest(const HeaderRecord& header, uint64_t first_record,
                                     const RecordWalk& walk, const ReadAt& read_at) {
  if (walk.present != walk.blocks) return std::nullopt;
  XXH3_state_t* const state = XXH3_createState();
  if (!state) throw std::bad_alloc();
  XXH3_64bits_reset(state);
  uint8_t size[8];
  store_le64(size, header.data_size);
  XXH3_64bits_update(state, size, sizeof size);
  uint64_t offset = first_record;
  bool whole = true;
  for (uint32_t b = 0; b < walk.present && whole; ++b) {
    uint8_t head[kRecordHeaderSize];  // length, checksum
    whole = read_at(offset, head, sizeof head) == sizeof head;
    if (whole) XXH3_64bits_update(state, head + 4, 4);
    offset += load_le32(head);
  }
  const uint64_t digest = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  if (!whole) return std::nullopt;
  return digest;
}

}  // namespace orlex
