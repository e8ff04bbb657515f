// Decoding an .orlex file again and comparing it with a WAV file, chunk by chunk.
// SPDX-License-Identifier: MIT
#include "orlex/verify.h"

#include <cstring>
#include <vector>

#include "orlex/damage_list.h"
#include "orlex/fd_stream.h"

namespace orlex::tool {

std::string compare_decoded(const std::string& orlex_path, const std::string& wav_path,
                            unsigned threads, const api::ProgressFn& progress) {
  FdInput orlex, wav;
  if (!orlex.open(orlex_path)) return orlex_path + " could not be read";
  if (!wav.open(wav_path)) return wav_path + " could not be read";
  std::vector<uint8_t> expected;
  uint64_t offset = 0;
  bool differs = false, wav_unreadable = false;
  DamageList damage;
  api::DecodeOptions options;
  options.threads = threads;
  options.progress = progress;
  options.on_damage = [&damage](uint32_t block, uint32_t) { damage.add(block); };
  // Each decoded chunk is compared with as many bytes of the WAV file; the first difference
  // stops the decoding (a failed write).
  const auto compare = [&](const void* data, size_t size) {
    expected.resize(size);
    size_t got = 0;
    while (got < size) {
      const long long r = wav.read(expected.data() + got, size - got);
      if (r < 0) wav_unreadable = true;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    const auto* decoded = static_cast<const uint8_t*>(data);
    for (size_t k = 0; k < size; ++k) {
      if (k >= got || decoded[k] != expected[k]) {
        offset += k;
        differs = true;
        return false;
      }
    }
    offset += size;
    return true;
  };
  const api::Status status = api::decode_stream(
      [&orlex](void* buffer, size_t size) { return orlex.read(buffer, size); }, compare, options);
  if (wav_unreadable) return wav_path + " could not be read back";
  if (differs)
    return "the decoded file differs from the WAV file at byte " + std::to_string(offset);
  if (status == ORLEX_DAMAGED) return "decoding it again found " + damage.text();
  if (status != ORLEX_OK) return "decoding it again failed: " + api::message(status);
  uint8_t extra;
  if (wav.read(&extra, 1) != 0)
    return "the decoded file ends at byte " + std::to_string(offset) + ", before the WAV file";
  return "";
}

}  // namespace orlex::tool
