// Printing of the orlex program's lines and of its progress line.
// SPDX-License-Identifier: MIT
#include "orlex/tool_console.h"

#include <cstdio>

namespace orlex::tool {
namespace {

void put(FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

std::string one_decimal(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

std::string minutes_and_seconds(double seconds) {
  const auto s = static_cast<unsigned long long>(seconds + 0.5);
  char buffer[32];
  if (s >= 3600)
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu", s / 60, s % 60);
  return buffer;
}

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

std::string progress_text(const std::string& name, uint64_t done, uint64_t total, double seconds) {
  std::string line = name;
  if (total > 0) {
    const uint64_t shown = done > total ? total : done;
    line += "  " + std::to_string(shown * 100 / total) + "%";
  } else {
    line += "  " + one_decimal(static_cast<double>(done) / 1e6) + " MB";
  }
  if (seconds >= 0.05 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    line += "  " + one_decimal(rate / 1e6) + " MB/s";
    if (total > done) line += "  " + minutes_and_seconds((total - done) / rate) + " left";
  }
  return line;
}

void ToolConsole::result(const std::string& path, const std::string& text, bool failed) {
  clear_line();
  failures_ += failed;
  put(stdout, path + ": " + text + "\n");
}

void ToolConsole::text(const std::string& text) {
  clear_line();
  put(stdout, text);
}

void ToolConsole::failure(const std::string& path, const std::string& reason) {
  clear_line();
  ++failures_;
  put(stderr, "orlex: " + path + ": " + reason + "\n");
}

void ToolConsole::notice(const std::string& path, const std::string& text) {
  clear_line();
  put(stderr, "orlex: " + path + ": " + text + "\n");
}

void ToolConsole::usage_error(const std::string& text) {
  clear_line();
  put(stderr, "orlex: " + text + "\n");
}

void ToolConsole::begin_file(const std::string& name, uint64_t total) {
  end_file();
  name_ = name;
  total_ = total;
  start_ = std::chrono::steady_clock::now();
  last_draw_ = {};
}

void ToolConsole::advance(uint64_t done) {
  if (!show_progress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  draw(done);
}

void ToolConsole::end_file() {
  clear_line();
  name_.clear();
}

void ToolConsole::draw(uint64_t done) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Carriage return, the text, and "erase to the end of the line" for a shorter text.
  std::string line = "\r";
  line += progress_text(name_, done, total_, seconds);
  line += "\033[K";
  put(stderr, line);
  drawn_ = true;
}

void ToolConsole::clear_line() {
  if (!drawn_) return;
  put(stderr, "\r\033[K");
  drawn_ = false;
}

}  // namespace orlex::tool
