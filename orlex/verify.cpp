// Decoding an .orlex file again and comparing it with a WAV file, chunk by chunk.
// SPDX-License-Identifier: MIT
#include "orlex/verify.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orlex/damage_list.h"
#include "orlex/fd_stream.h"

namespace orlex::tool {

namespace {

// The bytes of the WAV file read and compared at a time.
constexpr size_t kComparePiece = size_t{1} << 16;

// Decodes the .orlex file and compares decoded[decoded_from, decoded_from + length) with the
// WAV file's bytes from wav_from on (length UINT64_MAX: to the end of both, which must end
// together). Empty when equal, else what differs.
std::string compare_range(const std::string& orlex_path, const std::string& wav_path,
                          unsigned threads, const api::ProgressFn& progress, uint64_t decoded_from,
                          uint64_t wav_from, uint64_t length) {
  FdInput orlex, wav;
  if (!orlex.open(orlex_path)) return orlex_path + " could not be read";
  if (!wav.open(wav_path)) return wav_path + " could not be read";
  std::vector<uint8_t> expected;
  bool differs = false, wav_unreadable = false;
  const auto read_wav = [&](size_t size) {
    expected.resize(size);
    size_t got = 0;
    while (got < size) {
      const long long r = wav.read(expected.data() + got, size - got);
      if (r < 0) wav_unreadable = true;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  };
  for (uint64_t skipped = 0; skipped < wav_from && !wav_unreadable;) {
    const size_t got =
        read_wav(static_cast<size_t>(std::min<uint64_t>(wav_from - skipped, kComparePiece)));
    if (got == 0) return wav_path + " ends before its samples";
    skipped += got;
  }
  const uint64_t end = length == UINT64_MAX ? UINT64_MAX : decoded_from + length;
  uint64_t position = 0;  // of the decoded stream
  uint64_t offset = 0;    // compared so far
  DamageList damage;
  api::DecodeOptions options;
  options.threads = threads;
  options.progress = progress;
  options.on_damage = [&damage](uint32_t block, uint32_t) { damage.add(block); };
  // Each decoded chunk is compared with as many bytes of the WAV file; the first difference
  // stops the decoding (a failed write).
  const auto compare = [&](const void* data, size_t size) {
    const uint64_t from = std::max(position, decoded_from);
    const uint64_t to = std::min(position + size, end);
    const auto* decoded = static_cast<const uint8_t*>(data) + (from - position);
    position += size;
    if (from >= to) return true;
    // In pieces: a file's memory for the comparison stays small while many are verified at once.
    const size_t n = static_cast<size_t>(to - from);
    for (size_t done = 0; done < n;) {
      const size_t piece = std::min(n - done, kComparePiece);
      const size_t got = read_wav(piece);
      const uint8_t* const at = decoded + done;
      if (got != piece || std::memcmp(at, expected.data(), piece) != 0) {
        offset += done + (std::mismatch(at, at + got, expected.begin()).first - at);
        differs = true;
        return false;
      }
      done += piece;
    }
    offset += n;
    return true;
  };
  const api::Status status = api::decode_stream(
      [&orlex](void* buffer, size_t size) { return orlex.read(buffer, size); }, compare, options);
  if (wav_unreadable) return wav_path + " could not be read back";
  const std::string where = length == UINT64_MAX ? "byte " : "byte of the samples ";
  if (differs)
    return "the decoded file differs from the WAV file at " + where + std::to_string(offset);
  if (status == ORLEX_DAMAGED) return "decoding it again found " + damage.text();
  if (status != ORLEX_OK) return "decoding it again failed: " + api::message(status);
  if (length != UINT64_MAX) {
    if (offset != length)
      return "the decoded file holds " + std::to_string(offset) +
             " bytes of samples, the WAV file " + std::to_string(length);
    return "";
  }
  uint8_t extra;
  if (wav.read(&extra, 1) != 0)
    return "the decoded file ends at byte " + std::to_string(offset) + ", before the WAV file";
  return "";
}

}  // namespace

std::string compare_decoded(const std::string& orlex_path, const std::string& wav_path,
                            unsigned threads, const api::ProgressFn& progress) {
  return compare_range(orlex_path, wav_path, threads, progress, 0, 0, UINT64_MAX);
}

std::string compare_decoded_samples(const std::string& orlex_path, const std::string& wav_path,
                                    unsigned threads, const api::ProgressFn& progress) {
  uint64_t wav_from = 0, length = 0;
  const api::Status located = orlex_locate_wav_data(wav_path.c_str(), 1, &wav_from, &length);
  if (located != ORLEX_OK) return wav_path + " could not be read again: " + api::message(located);
  api::Info info;
  const api::Status inspected = api::inspect_file(orlex_path, info);
  if (inspected != ORLEX_OK) return "decoding it again failed: " + api::message(inspected);
  if (info.data_size != length)
    return "the decoded file holds " + std::to_string(info.data_size) +
           " bytes of samples, the WAV file " + std::to_string(length);
  // A decoded file: the 44 bytes of a plain header, with the extra chunk before the data.
  const uint64_t decoded_from = 44 + (info.extra_chunk_size ? 8 + info.extra_chunk_size : 0);
  return compare_range(orlex_path, wav_path, threads, progress, decoded_from, wav_from, length);
}

}  // namespace orlex::tool
