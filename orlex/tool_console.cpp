// Printing of the orlex program's lines and of its progress line.
// SPDX-License-Identifier: MIT
#include "orlex/tool_console.h"

#include <cerrno>
#include <cstdio>

namespace orlex::tool {
namespace {

// Writes and flushes; the errno of a failure, else 0.
int put(FILE* stream, const std::string& line) {
  // Cleared first, so that a failure which sets no errno is told as EIO and not with an older,
  // unrelated reason.
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  if (std::fflush(stream) == 0 && written) return 0;
  return errno ? errno : EIO;
}

std::string one_decimal(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

std::string minutes_and_seconds(double seconds) {
  // Rounded to the nearest second before it is split, so 59.6 becomes "1:00" and never "0:60".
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

// The length in bytes of the valid UTF-8 sequence that starts at `at`, or 0 when there is none.
// `at` must not lie past the end of the string.
size_t utf8_sequence(const std::string& s, size_t at) {
  const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(at);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t code;
  // C0 and C1 could only start overlong forms, and bytes above F4 only code points past U+10FFFF,
  // so they fall through to 0 with the stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, code = c & 0x07;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = code << 6 | (byte(at + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
  if ((n == 3 && code < 0x800) || (n == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return n;
}

// Makes a name fit for one line of a terminal: valid UTF-8 is copied whole, while control
// characters and broken bytes become escapes. The backslash is doubled, so an escape cannot be
// confused with the same characters in a name.
std::string printable_name(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const size_t n = utf8_sequence(name, i);
    // C1 controls (U+0080 to U+009F) steer a terminal as C0 ones do: escaped too, byte by byte.
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    const bool plain = n > 1 ? !c1 : n == 1 && c >= 0x20 && c != 0x7F && c != '\\';
    if (plain) {
      out.append(name, i, n);
      i += n;
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    }
    // Only one byte is passed, and the next is judged afresh: for C2 85 the first gives \xC2, then
    // 85 alone is no valid start and gives \x85.
    ++i;
  }
  return out;
}

std::string progress_text(const std::string& name, uint64_t done, uint64_t total, double seconds) {
  std::string line = name;
  if (total > 0) {
    // The input may turn out longer than the size told at the start; the percentage stops at 100.
    const uint64_t shown = done > total ? total : done;
    line += "  " + std::to_string(shown * 100 / total) + "%";
  } else {
    line += "  " + one_decimal(static_cast<double>(done) / 1e6) + " MB";
  }
  // Too short a time gives no useful rate, and with nothing done the rate would be 0, by which the
  // time left is divided.
  if (seconds >= 0.05 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    line += "  " + one_decimal(rate / 1e6) + " MB/s";
    // With 30 of 90 MB done in 2 seconds the rate is 15 MB/s, and the other 60 MB give "0:04
    // left".
    if (total > done) line += "  " + minutes_and_seconds((total - done) / rate) + " left";
  }
  return line;
}

// The progress line is cleared first, since standard output and standard error may share a
// terminal and the result would land on top of it.
void ToolConsole::result(const std::string& path, const std::string& text, bool failed) {
  clear_line();
  failures_ += failed;
  to_stdout(printable_name(path) + ": " + text + "\n");
}

void ToolConsole::text(const std::string& text) {
  clear_line();
  to_stdout(text);
}

void ToolConsole::to_stdout(const std::string& text) {
  const int error = put(stdout, text);
  // The first error is kept: later writes may fail for another reason, and main reports this one
  // when the run ends.
  if (error && !stdout_error_) stdout_error_ = error;
}

void ToolConsole::failure(const std::string& path, const std::string& reason) {
  clear_line();
  ++failures_;
  put(stderr, "orlex: " + printable_name(path) + ": " + reason + "\n");
}

void ToolConsole::notice(const std::string& path, const std::string& text) {
  clear_line();
  put(stderr, "orlex: " + printable_name(path) + ": " + text + "\n");
}

void ToolConsole::usage_error(const std::string& text) {
  clear_line();
  put(stderr, "orlex: " + text + "\n");
}

void ToolConsole::begin_file(const std::string& name, uint64_t total) {
  end_file();
  name_ = printable_name(name);
  total_ = total;
  start_ = std::chrono::steady_clock::now();
  // end_file() has left `drawn_` false, so the first advance() of the new file draws without
  // waiting.
  last_draw_ = {};
}

void ToolConsole::advance(uint64_t done) {
  if (!show_progress_) return;
  const auto now = std::chrono::steady_clock::now();
  // The interval counts only while a line is on the screen; once a result or notice has cleared
  // it, the next call draws it again at once.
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

// Writes nothing unless a progress line stands, so with progress off no escape sequence reaches
// standard error. Every method that prints a line calls this first.
void ToolConsole::clear_line() {
  if (!drawn_) return;
  put(stderr, "\r\033[K");
  drawn_ = false;
}

}  // namespace orlex::tool
