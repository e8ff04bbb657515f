// Whole images encoded and decoded in memory, through the stream functions the programs use.
// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "common/format/format.h"
#include "common/io/byte_stream.h"
#include "decoder/decode_file.h"
#include "encoder/encode_file.h"

namespace orlex::test {

// A memory image read front to back only, as a pipe is: no length, no reads at an offset.
class PipeReader final : public Reader {
 public:
  PipeReader(const uint8_t* data, size_t size) : memory_(data, size) {}
  size_t read_some(uint8_t* dst, size_t size) override { return memory_.read_some(dst, size); }

 private:
  MemoryReader memory_;
};

// The .orlex image of a WAV image at an encoder level. Throws FileFailure when the encoder
// refuses it.
inline std::vector<uint8_t> encode_image(const std::vector<uint8_t>& wav, Mode mode = Mode::normal,
                                         uint16_t threads = 4, int level = 0) {
  MemoryReader in(wav.data(), wav.size());
  MemoryWriter out;
  encode_stream(in, out, mode, threads, level);
  return std::move(out.bytes);
}

struct DecodedImage {
  std::vector<uint8_t> wav;
  std::vector<std::pair<uint32_t, uint32_t>> damaged;  // (block, length), in block order
  bool sound = false;                                  // no block damaged
};

// The WAV image of an .orlex image, and the blocks reported damaged. Throws
// FileFailure when the decoder refuses it.
inline DecodedImage decode_image(const std::vector<uint8_t>& orlex, uint16_t threads) {
  MemoryReader in(orlex.data(), orlex.size());
  MemoryWriter out;
  DecodedImage d;
  std::mutex m;
  d.sound = decode_stream(in, out, threads, [&](uint32_t block, uint32_t length) {
    const std::lock_guard<std::mutex> lock(m);
    d.damaged.emplace_back(block, length);
  });
  std::sort(d.damaged.begin(), d.damaged.end());
  d.wav = std::move(out.bytes);
  return d;
}

}  // namespace orlex::test
