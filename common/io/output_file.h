// Outputs that appear under their name only when complete: a temporary file renamed into place.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "common/io/byte_stream.h"

namespace orlex {

// Whether a file-system entry (of any kind, a dangling link included) is at `path`.
// Throws FileFailure when that cannot be determined.
bool path_exists(const std::string& path);

// Whether an output at `path` would replace something that stands there: any entry (a dangling
// link too) but a stream that keeps nothing, a FIFO or pipe, a character device (a terminal,
// /dev/null) or a socket, which is written and never counts as an existing output. Throws
// FileFailure when that cannot be determined.
bool output_exists(const std::string& path);

// For programs, which write a few outputs at a time (at most kMaxTrackedOutputs): from now
// on the temporary files of the outputs being written are recorded for
// remove_unfinished_output(). Without this call (the library) nothing process-wide is
// recorded.
inline constexpr size_t kMaxTrackedOutputs = 64;
void track_unfinished_outputs();

// The folder that holds `path`: what stands before its last '/', "." for a bare name.
std::string folder_of(const std::string& path);

// Removes the temporary files of the outputs being written, if there are any, after waiting
// for a thread that is creating one to record it; from then on no thread begins another.
// Safe in a signal handler: the programs call it before a signal ends the process.
void remove_unfinished_output();

// The signals after which a program removes its unfinished output; they are
// blocked while a temporary file is being created and registered.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Where an output at `path` is to be put: what a link there names (a link is replaced at its
// target, so the link itself stays), else `path`. `replaces` tells whether anything (a dangling
// link too) stands at `path`.
std::string replacement_target(const std::string& path, bool& replaces);

// Renames `from` to `to`; with `replace` false anything standing at `to` is kept
// (FileFailure ORLEX_OUTPUT_APPEARED). Throws FileFailure ORLEX_OUTPUT_NOT_WRITTEN otherwise.
void move_into_place(const std::string& from, const std::string& to, bool replace);

// fsync of the file at `path`, and of the folder that holds `path`. Throw FileFailure
// (ORLEX_OUTPUT_NOT_WRITTEN) with the system's error.
void sync_path(const std::string& path);
void sync_folder_of(const std::string& path);

// An output made under a private name before it takes its place: a folder of mode 0700 beside
// `path` holds it (so that nobody else opens it while it is made, checked or synced), and
// commit() moves it into place. Whatever is not committed is removed, with its folder, also
// when a signal ends the process (after track_unfinished_outputs()).
class StagedOutput {
 public:
  // Throws FileFailure (ORLEX_OUTPUT_NOT_CREATED) when the folder cannot be made.
  explicit StagedOutput(const std::string& path);
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Where the output is to be made: a regular file at this path, by any writer.
  const std::string& staged_path() const { return staged_; }
  // Moves the staged file to the output's path (a link there replaced at its target). With
  // `replace` false what stands there is kept (FileFailure ORLEX_OUTPUT_APPEARED); `check`
  // sees what stands there (nullptr: nothing) just before the rename and may refuse by
  // throwing. With `durable` the file is synced before the rename and its folder after. Gives
  // the status of the output as made (its device and inode identify it). Throws FileFailure.
  struct stat commit(bool replace, bool durable,
                     const std::function<void(const struct stat*)>& check = {});

 private:
  std::string path_;
  std::string folder_;  // empty once committed
  std::string staged_;
  void* tracked_ = nullptr;
};

// An output that appears under its name only when it is complete. A regular
// file (or a new one) is written to a temporary file in the same folder and
// renamed over the path by finish(); an unfinished output is removed, leaving
// what stood at the path untouched. Anything else at the path (a device, a
// FIFO) is written in place.
//
// The temporary file is created with open(O_CREAT | O_EXCL, 0600) under a random
// name of its own; at finish() it gets the mode given, or that of the file it replaces, or
// that of any new file (0666 less the umask). Nothing
// here changes process-wide state (unless track_unfinished_outputs() was called),
// so outputs may be written by several threads at once, each to its own path.
class OutputFile final : public Writer {
 public:
  // Throws FileFailure (ORLEX_OUTPUT_NOT_CREATED) when the output cannot be created.
  // With replace_existing false the output is new or nothing: anything that stands at
  // the path already throws FileFailure (ORLEX_OUTPUT_APPEARED) before a byte is
  // written, and so does anything that appears there before finish().
  explicit OutputFile(const std::string& path, bool replace_existing = true);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const uint8_t* src, size_t size) override;
  // A temporary file extends itself over the zeros (a hole); in place they are written.
  void write_zeros(uint64_t size) override;
  // Flushes, closes and renames the output into place. A new output never replaces
  // what appeared at its path meanwhile: then the output is dropped and FileFailure
  // (ORLEX_OUTPUT_APPEARED) thrown. With `like` (the input's status), a renamed
  // output takes its permission bits and its access and modification times.
  // Throws FileFailure.
  void finish(const struct stat* like = nullptr);
  // For an output begun before it was known whether a file at its path is to be replaced:
  // true replaces what stands there at finish(), false keeps it (ORLEX_OUTPUT_APPEARED).
  // Nothing changes for an output written in place.
  void decide_replacing(bool replace);
  // Whether the output will replace a file that stood at its path (written in place: false).
  bool replaces() const { return !temp_path_.empty() && replaces_; }
  // Whether the output is a temporary file to be renamed (not written in place), which
  // rewrite_start() can reach.
  bool made_aside() const { return !temp_path_.empty(); }
  // Writes src[0..size) over the first bytes written, for a header whose sizes are known only
  // at the end. An output made aside only. Throws FileFailure.
  void rewrite_start(const uint8_t* src, size_t size);

 private:
  void discard();
  void flush();
  void untrack();

  std::string final_path_;
  std::string temp_path_;     // empty when writing in place
  bool replaces_ = false;     // a regular file stood at the path when the output began
  void* tracked_ = nullptr;   // its entry for remove_unfinished_output(), when recorded
  mode_t final_mode_ = 0644;  // set at finish() unless it is given the input's
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
};

}  // namespace orlex
