// The refusals before an output is written: the input itself, a protected link, a file of the
// input's kind, a folder, an existing file without -f.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orlex/input_list.h"
#include "orlex/tool_options.h"

namespace orlex::tool {

// Why `output` may not be written by `command` from `input` ("-": standard input): empty when
// it may. Refused whatever `force` says: the input itself (the same file by device and inode,
// links followed), a link the kernel's protected-symlinks rule would not follow, a regular
// file of the input's kind (a WAV file when encoding, an .orlex file when decoding) and a
// folder. Any other existing entry is refused unless `force`.
std::string refuse_output(const std::string& input, const std::string& output, Command command,
                          bool force);

// Why --verify (or --delete-input) cannot be kept for these jobs: empty when every input and
// output is a regular file (or an output still to be made). Standard input or output, a FIFO,
// a device or a socket on either side is refused before any work: what reads or writes it
// could hold, change or hang the comparison.
std::string refuse_unverifiable(const ToolOptions& options, const std::vector<Job>& jobs);

// The outputs a run has made, known by device and inode, so that no spelling of a path (an
// alias, a linked folder, a case-insensitive file system) lets one input's output replace
// another's. Safe from any thread.
class MadeOutputs {
 public:
  // Whether the file described by `st` was made by this run.
  bool made(const struct stat& st) const;
  // Whether what stands at `path` (links followed) was made by this run.
  bool made(const std::string& path) const;
  void add(const struct stat& st);
  // Runs `commit` (a check of what stands at an output, its rename and add()) while no other
  // job of the run commits, so that outputs converted at the same time are caught too.
  template <typename Commit>
  auto committing(Commit commit) {
    const std::lock_guard<std::mutex> lock(commit_mutex_);
    return commit();
  }

 private:
  std::mutex commit_mutex_;
  mutable std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> files_;
};

}  // namespace orlex::tool
