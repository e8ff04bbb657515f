// Fuzz target: the whole decoder (container header, block stream, trailing bytes) on any bytes.
// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <vector>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "common/io/status.h"
#include "decoder/decode_file.h"

namespace {

// Larger data sizes are refused as cut short, so one input never asks for more
// (two blocks: enough for a block group of worker threads).
constexpr uint32_t kMaxDataSize = 2u << 20;

// Collects the decoded WAV; more than the input can account for is a fault.
class CappedWriter final : public orlex::Writer {
 public:
  explicit CappedWriter(size_t limit) : limit_(limit) {}
  void write(const uint8_t* src, size_t size) override {
    if (size > limit_ - bytes.size()) std::abort();
    bytes.insert(bytes.end(), src, src + size);
  }
  std::vector<uint8_t> bytes;

 private:
  size_t limit_;
};

struct Result {
  bool converted = false;  // false: refused with FileFailure
  bool sound = false;
  std::vector<uint8_t> wav;
};

Result decode(const uint8_t* data, size_t size, uint16_t threads) {
  orlex::MemoryReader in(data, size);
  // The WAV header with its extra chunk, the PCM, and at most every input byte after them.
  CappedWriter out(orlex::kWavHeaderSize + 8 + orlex::kMaxExtraChunk + kMaxDataSize + size);
  Result r;
  try {
    r.sound = orlex::decode_stream(
        in, out, threads, [](uint32_t, uint32_t) {}, kMaxDataSize);
    r.converted = true;
  } catch (const orlex::FileFailure&) {
    return r;
  }
  r.wav = std::move(out.bytes);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Result one = decode(data, size, 1);
  if (!one.converted) return 0;
  // An accepted file always decodes at least to the WAV header and every PCM byte
  // that the container header announces, damaged blocks zero-filled.
  const uint32_t extra = orlex::load_le32(data + orlex::kContainerExtraLengthAt);
  const uint32_t data_size = orlex::load_le32(data + orlex::kContainerExtraAt + extra);
  const size_t header = orlex::kWavHeaderSize + (extra ? 8 + size_t{extra} : 0);
  if (one.wav.size() < header + data_size) std::abort();
  // Nor does a damaged file decode differently on worker threads.
  if (data_size > orlex::kBlockSize) {
    const Result three = decode(data, size, 3);
    if (!three.converted || three.sound != one.sound || three.wav != one.wav) std::abort();
  }
  return 0;
}
