// Printing of the programs' lines: whole lines, flushed, one at a time.
// SPDX-License-Identifier: MIT
#include "common/cli/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace orlex {

namespace {

std::mutex g_console_mutex;
FILE* g_message_stream = nullptr;  // nullptr: standard output

void write_line(FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

void print_line(std::string_view line) {
  const std::lock_guard<std::mutex> lock(g_console_mutex);
  write_line(g_message_stream ? g_message_stream : stdout, line);
}

void messages_to_stderr(bool on) {
  const std::lock_guard<std::mutex> lock(g_console_mutex);
  g_message_stream = on ? stderr : nullptr;
}

void print_error_line(std::string_view program, std::string_view path, std::string_view reason) {
  std::string line;
  line.append(program).append(": ").append(path).append(": ").append(reason);
  const std::lock_guard<std::mutex> lock(g_console_mutex);
  write_line(stderr, line);
}

std::string corruption_line(uint32_t block_index, uint32_t block_length) {
  const uint32_t around = block_index * block_length;  // modulo 2^32, as the line has always shown
  return "The decoded file has a corruption in the frame " + std::to_string(block_index) +
         "! (around byte " + std::to_string(around) + ")";
}

}  // namespace orlex
