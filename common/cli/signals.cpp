// Signals that end a program remove its unfinished output first; the others become failed writes.
// SPDX-License-Identifier: MIT
#include "common/cli/signals.h"

#include <cerrno>
#include <csignal>

#include "common/io/output_file.h"

namespace orlex {

namespace {

// errno is kept for the code the signal interrupted, which runs on until the signal raised
// again is delivered (at once, or where a sanitizer's runtime lets it through).
extern "C" void remove_output_and_exit(int sig) {
  const int saved = errno;
  remove_unfinished_output();
  signal(sig, SIG_DFL);
  errno = saved;
  raise(sig);
}

}  // namespace

void remove_temporary_output_on_signals() {
  track_unfinished_outputs();
  for (int sig : kEndingSignals) {
    struct sigaction sa {};
    sa.sa_handler = remove_output_and_exit;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  // A file-size limit then fails the write, which is reported like a full disk,
  // instead of ending the process; so does a pipe whose reader has gone (an output
  // FIFO), and a standard output that nobody reads any more loses its lines while
  // the conversion goes on.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace orlex
