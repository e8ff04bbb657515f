// `orlex test`: every block of every input decoded and checked, nothing written; with threads,
// the next inputs are decoded while the one before them finishes.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/pipeline/block_pipeline.h"
#include "common/pipeline/slot_memory.h"
#include "include/orlex/orlex.hpp"
#include "orlex/commands.h"
#include "orlex/damage_list.h"
#include "orlex/fd_stream.h"
#include "orlex/job_thread.h"

namespace orlex::tool {
namespace {

// What testing one input found: the text of its result line, and whether it is a failure.
struct TestResult {
  std::string text;
  bool failed = false;
};

// Tests one input: begin(total) is told its size (0 when unknown) once it is open, and
// advance(done) how far the decoding has come, both on the calling thread.
TestResult test_one(const ToolOptions& options, const Job& job,
                    const std::function<void(uint64_t total)>& begin,
                    const std::function<void(uint64_t done)>& advance) {
  FdInput in;
  if (!in.open(job.input)) return {"error: " + api::message(ORLEX_CONTAINER_COULD_NOT_READ), true};
  DamageList damage;
  api::DecodeOptions decode;
  decode.threads = options.threads;  // 0: every hardware thread
  decode.on_damage = [&damage](uint32_t block, uint32_t length) { damage.add(block, length); };
  decode.progress = [&advance](uint64_t done, uint64_t) {
    advance(done);
    return false;
  };
  begin(in.size());
  // The decoded bytes go nowhere: the blocks' checksums are checked as they are decoded. A
  // file is read as the decoder reads one (it can seek past a damaged record).
  const api::ReadFn read = [&in](void* buffer, size_t size) { return in.read(buffer, size); };
  const api::WriteFn nowhere = [](const void*, size_t) { return true; };
  const api::Status status =
      in.seekable()
          ? api::decode_stream(
                read, [&in](long long offset, int whence) { return in.seek(offset, whence); },
                nowhere, decode)
          : api::decode_stream(read, nowhere, decode);
  if (status == ORLEX_OK) return {"ok", false};
  if (status == ORLEX_DAMAGED) {
    // The times of the blocks, from the header (a pipe cannot be read twice: numbers only).
    api::Info info;
    const std::string path = job.input == "-" ? "/dev/stdin" : job.input;
    const bool timed = in.seekable() && api::inspect_file(path, info) == ORLEX_OK;
    const uint64_t bytes_per_second =
        timed ? uint64_t{info.sample_rate} * info.channels * (info.bits_per_sample / 8) : 0;
    return {damage.text(bytes_per_second), true};
  }
  const api::Status shown = status == ORLEX_READ_FAILED ? ORLEX_CONTAINER_COULD_NOT_READ : status;
  return {"error: " + api::message(shown), true};
}

// One input tested on a thread of its own; its progress is read by the main thread, which
// prints.
class TestJob {
 public:
  TestJob(const ToolOptions& options, const Job& job)
      : thread_([this, &options, &job] {
          try {
            result_ = test_one(
                options, job, [this](uint64_t total) { mark_opened(total); },
                [this](uint64_t done) { done_.store(done); });
          } catch (...) {  // goes on from result(), on the main thread
            error_ = std::current_exception();
          }
        }) {}

  // Whether the test has ended, waiting up to `time` for it.
  bool wait_finished(std::chrono::microseconds time) { return thread_.wait_finished(time); }
  // Whether the input is open, and its size.
  bool opened(uint64_t& total) {
    const std::lock_guard<std::mutex> lock(mutex_);
    total = total_;
    return opened_;
  }
  uint64_t done() const { return done_.load(); }
  // What the test found; what it threw is thrown here.
  TestResult result() {
    thread_.join();
    if (error_) std::rethrow_exception(error_);
    return result_;
  }

 private:
  void mark_opened(uint64_t total) {
    const std::lock_guard<std::mutex> lock(mutex_);
    opened_ = true;
    total_ = total;
  }

  std::mutex mutex_;
  bool opened_ = false;
  uint64_t total_ = 0;
  std::atomic<uint64_t> done_{0};
  TestResult result_;
  std::exception_ptr error_;
  JobThread thread_;  // last: it starts once the rest is set up
};

// The most inputs tested at once, and never more than the threads.
constexpr size_t kMostInFlight = 16;

// Ends the sharing of coding threads when the run ends, after its inputs.
struct SharedThreads {
  ~SharedThreads() { share_coding_threads(0); }
};

// The inputs overlap: the next ones are decoded while the one before them finishes, on coding
// threads shared by all, as many at a time as -j allows; the result lines and the progress line
// are those of one input after another.
void run_overlapped(const ToolOptions& options, const std::vector<Job>& jobs, uint32_t threads,
                    ToolConsole& console) {
  share_coding_threads(threads);
  const SharedThreads shared;
  // A slot's memory goes back after each block: kept for the next, as many as are in flight.
  const size_t most = std::min<size_t>(kMostInFlight, threads);
  keep_slot_memory_between_runs(shared_slot_count(threads) + most);
  std::deque<std::unique_ptr<TestJob>> flight;  // destroyed (joined) before the sharing ends
  size_t next = 0;
  FileStarts starts(most);
  const auto start_more = [&] {
    while (next < jobs.size() &&
           starts.may_start(flight.size(), !flight.empty() && flight.back()->wait_finished(
                                                                  std::chrono::microseconds(0)))) {
      starts.started();
      try {
        flight.push_back(std::make_unique<TestJob>(options, jobs[next]));
      } catch (const std::system_error&) {
        break;  // no thread for it now: it starts later, or runs on this thread
      }
      ++next;
    }
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    start_more();
    TestResult result;
    if (flight.empty() || next <= i) {  // not one thread to be had: this one here
      ++next;
      result = test_one(
          options, jobs[i], [&](uint64_t total) { console.begin_file(jobs[i].input, total); },
          [&](uint64_t done) { console.advance(done); });
    } else {
      TestJob& job = *flight.front();
      bool shown = false;
      while (!job.wait_finished(std::chrono::microseconds(500))) {
        uint64_t total = 0;
        if (!shown && job.opened(total)) {
          console.begin_file(jobs[i].input, total);
          shown = true;
        }
        if (shown) console.advance(job.done());
        start_more();
      }
      result = job.result();
      flight.pop_front();
    }
    console.end_file();
    console.result(jobs[i].input, result.text, result.failed);
  }
}

}  // namespace

void run_test(const ToolOptions& options, const std::vector<Job>& jobs, ToolConsole& console) {
  const uint32_t threads =
      options.threads == 0 ? hardware_threads() : std::min(options.threads, hardware_threads());
  const bool from_stdin =
      std::any_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.input == "-"; });
  if (jobs.size() > 1 && threads >= 2 && !from_stdin)
    return run_overlapped(options, jobs, threads, console);
  for (const Job& job : jobs) {
    const TestResult result = test_one(
        options, job, [&](uint64_t total) { console.begin_file(job.input, total); },
        [&](uint64_t done) { console.advance(done); });
    console.end_file();
    console.result(job.input, result.text, result.failed);
  }
}

}  // namespace orlex::tool
