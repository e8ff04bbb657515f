// The damaged blocks of a decoding run, told from any worker thread, listed in block order with
// the stretch of time each one covers.
// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orlex::tool {

// A moment of the audio, to a tenth of a second, rounded down (`up`: up): "0:17.8", "1:02:03.4".
inline std::string time_text(uint64_t byte, uint64_t bytes_per_second, bool up) {
  const uint64_t tenths = (byte * 10 + (up ? bytes_per_second - 1 : 0)) / bytes_per_second;
  const uint64_t seconds = tenths / 10, minutes = seconds / 60, hours = minutes / 60;
  char text[48];
  if (hours)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%llu",
                  static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(minutes % 60),
                  static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(tenths % 10));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(tenths % 10));
  return text;
}

class DamageList {
 public:
  // Every block but the last holds this many bytes of samples: block b starts at b times it.
  static constexpr uint64_t kBlockBytes = 1048576;

  // For DecodeOptions::on_damage: safe to call from any thread.
  void add(uint32_t block, uint32_t length = 0) {
    const std::lock_guard<std::mutex> lock(mutex_);
    blocks_.emplace_back(block, length);
  }
  // "damaged blocks 3 (0:17.8–0:23.8), 7 (0:41.6–0:47.6)": blocks from 0, ascending, each with
  // the time it covers when bytes_per_second is known (else the numbers alone); the same words
  // for one block, so that a script matches one prefix.
  std::string text(uint64_t bytes_per_second = 0) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::sort(blocks_.begin(), blocks_.end());
    blocks_.erase(std::unique(blocks_.begin(), blocks_.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  blocks_.end());
    std::string line = "damaged blocks ";
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const auto [block, length] = blocks_[i];
      line += (i ? ", " : "") + std::to_string(block);
      if (bytes_per_second == 0) continue;
      const uint64_t from = block * kBlockBytes;
      line += " (" + time_text(from, bytes_per_second, false) + "\u2013" +
              time_text(from + length, bytes_per_second, true) + ")";
    }
    return line;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uint32_t>> blocks_;  // (block, its length in bytes)
};

}  // namespace orlex::tool
