// Printing of the programs' lines: whole lines, flushed, one at a time.
#include "common/cli/console.h"

#include <cstdio>
#include <mutex>

namespace orlex {

void print_line(std::string_view line) {
  static std::mutex stdout_mutex;
  const std::lock_guard<std::mutex> lock(stdout_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string corruption_line(uint32_t block_index, uint32_t block_length) {
  const uint32_t around = block_index * block_length;  // modulo 2^32, as the line has always shown
  return "The decoded file has a corruption in the frame " + std::to_string(block_index) +
         "! (around byte " + std::to_string(around) + ")";
}

}  // namespace orlex
