// The programs' console: exit statuses and the one place that prints their lines.
// SPDX-License-Identifier: MIT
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

// Opens /dev/null on every one of descriptors 0, 1 and 2 that is closed, so that no
// file the program opens later takes their place (and receives its lines).
void open_missing_standard_streams();

// Prints one line on standard output (standard error while messages_to_stderr is
// set) and flushes it. Safe to call from worker threads: a line is never mixed with
// another.
void print_line(std::string_view line);

// Sends the lines of print_line to standard error (true) or standard output (false):
// for an output that is standard output's own file, whose bytes they would join.
void messages_to_stderr(bool on);

// Prints "<program>: <path>: <reason>" on standard error.
void print_error_line(std::string_view program, std::string_view path, std::string_view reason);

// "The decoded file has a corruption in the frame <index>! (around byte <index x length>)"
std::string corruption_line(uint32_t block_index, uint32_t block_length);

}  // namespace orlex
