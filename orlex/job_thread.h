// A job of the orlex program on a thread of its own, whose end the main thread waits for.
// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orlex::tool {

class JobThread {
 public:
  // Runs `work` (which must not throw) on a new thread. Throws std::system_error when no thread
  // can start.
  explicit JobThread(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          work();
          {
            const std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
          }
          finished_cv_.notify_all();
        }) {}
  ~JobThread() { join(); }
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  // Whether the work has ended, waiting up to `time` for it.
  bool wait_finished(std::chrono::microseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    return finished_cv_.wait_for(lock, time, [&] { return finished_; });
  }
  // Waits for the work to end; what it wrote may be read after.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  std::thread thread_;  // last: it starts once the rest is set up
};

}  // namespace orlex::tool
