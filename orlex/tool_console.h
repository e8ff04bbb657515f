// The orlex program's console: result lines on standard output, failure lines and the progress
// line on standard error.
// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orlex::tool {

// The one place that prints. Used from the main thread only (the library calls progress on the
// calling thread; damage reports are collected, never printed, by worker threads).
class ToolConsole {
 public:
  // show_progress: draw the progress line (standard error is a terminal and -q is not given).
  explicit ToolConsole(bool show_progress) : show_progress_(show_progress) {}

  // "PATH: text" on standard output, flushed; `failed` counts it as a failure.
  void result(const std::string& path, const std::string& text, bool failed);
  // Any text on standard output as it is.
  void text(const std::string& text);
  // "orlex: PATH: reason" on standard error; counts the failure.
  void failure(const std::string& path, const std::string& reason);
  // "orlex: PATH: text" on standard error, without counting a failure.
  void notice(const std::string& path, const std::string& text);
  // "orlex: text" on standard error, for a usage error.
  void usage_error(const std::string& text);
  bool any_failure() const { return failures_ > 0; }
  // The errno of the first failed write to standard output (a full disk, a closed pipe), 0 when
  // every line went out.
  int stdout_error() const { return stdout_error_; }

  // The progress of one file: `name`, input bytes in all (0 when unknown).
  void begin_file(const std::string& name, uint64_t total);
  // Input bytes done so far; redraws the line at most ten times a second.
  void advance(uint64_t done);
  // Removes the line (at the end of a file or before another line is printed).
  void end_file();

 private:
  void clear_line();
  void draw(uint64_t done);
  void to_stdout(const std::string& text);

  const bool show_progress_;
  unsigned failures_ = 0;
  int stdout_error_ = 0;
  std::string name_;
  uint64_t total_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point last_draw_{};
};

// The length of the UTF-8 sequence that begins at `at` in `s` (1 to 4), 0 when the byte there
// begins none (a stray byte, an overlong form, a surrogate).
size_t utf8_sequence(const std::string& s, size_t at);

// A file name as the lines show it: valid UTF-8 as it is; a backslash, a control character and
// a byte that is no UTF-8 escaped (\\, \n, \t, \xHH), so that no name makes a line of its own.
std::string printable_name(const std::string& name);

// The progress line's text: "NAME  42%  85.3 MB/s  0:12 left" (percent and time left only when
// total is known, speed once some time has passed). Pure, for the tests.
std::string progress_text(const std::string& name, uint64_t done, uint64_t total, double seconds);

}  // namespace orlex::tool
