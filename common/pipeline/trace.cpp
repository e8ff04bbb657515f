// The trace's recorder: spans kept per thread, written once at exit.
// SPDX-License-Identifier: MIT
#include "common/pipeline/trace.h"

#if ORLEX_TRACE
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace orlex {

namespace {

struct Span {
  const char* what;
  uint32_t a, b;
  uint64_t start, end;
};

// One thread's spans; kept after the thread ends, until the exit writes them.
struct ThreadSpans {
  uint32_t thread;
  std::vector<Span> spans;
};

struct Trace {
  std::mutex mutex;
  std::vector<ThreadSpans*> threads;
};
Trace& trace() {
  static Trace* const t = new Trace;  // never destroyed: written by the exit handler
  return *t;
}

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Appends the process's spans in one write, so that the traces of processes run side by
// side (each to the same file) do not mix their lines.
void write_trace() {
  const char* const path = std::getenv("ORLEX_TRACE_FILE");
  if (!path) return;
  Trace& t = trace();
  const std::lock_guard<std::mutex> lock(t.mutex);
  std::string text;
  char line[160];
  for (const ThreadSpans* ts : t.threads)
    for (const Span& s : ts->spans) {
      const int n = std::snprintf(line, sizeof line, "%d\t%u\t%s\t%u\t%u\t%llu\t%llu\n",
                                  static_cast<int>(getpid()), ts->thread, s.what, s.a, s.b,
                                  static_cast<unsigned long long>(s.start),
                                  static_cast<unsigned long long>(s.end));
      text.append(line, static_cast<size_t>(n));
    }
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return;
  const ssize_t written = write(fd, text.data(), text.size());
  static_cast<void>(written);  // a trace cut short is seen as one by its reader
  close(fd);
}

ThreadSpans& this_thread_spans() {
  thread_local ThreadSpans* spans = [] {
    Trace& t = trace();
    const std::lock_guard<std::mutex> lock(t.mutex);
    if (t.threads.empty()) std::atexit(write_trace);
    auto* const s = new ThreadSpans{static_cast<uint32_t>(t.threads.size()), {}};
    s->spans.reserve(4096);
    t.threads.push_back(s);
    return s;
  }();
  return *spans;
}

std::atomic<uint32_t> g_next_id{0};

}  // namespace

TraceSpan::TraceSpan(const char* what, uint32_t a, uint32_t b)
    : what_(what), a_(a), b_(b), start_(now_ns()) {}

TraceSpan::~TraceSpan() {
  const uint64_t end = now_ns();
  ThreadSpans& spans = this_thread_spans();
  const std::lock_guard<std::mutex> lock(trace().mutex);  // against the exit's writing
  spans.spans.push_back({what_, a_, b_, start_, end});
}

uint32_t next_trace_id() {
  return g_next_id.fetch_add(1) + 1;
}

}  // namespace orlex
#endif
