// Timestamps of what each thread of a run does, for bench/trace.py; built in with -DORLEX_TRACE=ON.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace orlex {

#if ORLEX_TRACE
// A span of work on the calling thread, from its making to its end: `what` (a string
// literal) with two numbers (a file's or a pipeline's, a block's). The spans of the
// process are written at exit to the file that ORLEX_TRACE_FILE names, one a line:
// thread, what, a, b, start and end in nanoseconds of the monotonic clock.
class TraceSpan {
 public:
  explicit TraceSpan(const char* what, uint32_t a = 0, uint32_t b = 0);
  ~TraceSpan();
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

 private:
  const char* what_;
  uint32_t a_, b_;
  uint64_t start_;
};
// A number of its own for each pipeline run of the process, from 1.
uint32_t next_trace_id();
#define ORLEX_TRACE_JOIN2(x, y) x##y
#define ORLEX_TRACE_JOIN(x, y) ORLEX_TRACE_JOIN2(x, y)
#define ORLEX_TRACE_SPAN(...) \
  const ::orlex::TraceSpan ORLEX_TRACE_JOIN(orlex_trace_span_, __LINE__)(__VA_ARGS__)
#define ORLEX_TRACE_ID() ::orlex::next_trace_id()
#else
// Without the trace a span costs nothing; its numbers count as used.
template <typename... Args>
constexpr void trace_nothing(const Args&...) {}
#define ORLEX_TRACE_SPAN(...) ::orlex::trace_nothing(__VA_ARGS__)
#define ORLEX_TRACE_ID() 0u
#endif

}  // namespace orlex
