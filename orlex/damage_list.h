// The damaged blocks of a decoding run, told from any worker thread, listed in block order.
// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orlex::tool {

class DamageList {
 public:
  // For DecodeOptions::on_damage: safe to call from any thread.
  void add(uint32_t block) {
    const std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(block);
  }
  // "damaged blocks 3, 7" (blocks from 0, ascending; the same words for one block, so that a
  // script matches one prefix).
  std::string text() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::sort(blocks_.begin(), blocks_.end());
    blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());
    std::string line = "damaged blocks ";
    for (size_t i = 0; i < blocks_.size(); ++i)
      line += (i ? ", " : "") + std::to_string(blocks_[i]);
    return line;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> blocks_;
};

}  // namespace orlex::tool
