// The programs' console: exit statuses and the one place that prints their lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlex {

// Exit statuses of both programs.
enum ExitStatus : int {
  kExitSuccess = 0,      // converted, skipped because the output exists, or usage asked for
  kExitFileFailure = 1,  // a file could not be converted, or a decoded block was corrupt
  kExitUsageError = 2,   // paths missing, or an option that is not one
};

inline constexpr std::string_view kParameterErrorLine = "Parameter error!";

// Prints one line on standard output and flushes it. Safe to call from worker
// threads: a line is never mixed with another.
void print_line(std::string_view line);

// "The decoded file has a corruption in the frame <index>! (around byte <index x length>)"
std::string corruption_line(uint32_t block_index, uint32_t block_length);

}  // namespace orlex
