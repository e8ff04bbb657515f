// Worker threads for the objects: jobs run in the order given, the caller waits for the one it
// needs.
// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orlex {

class WorkerPool {
 public:
  // Starts `workers` threads (at least 1). Throws std::system_error when one cannot start.
  explicit WorkerPool(unsigned workers);
  // Runs the jobs still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; *done turns true (under the pool's lock) once it has run. `job` must not
  // throw.
  void submit(std::function<void()> job, bool* done);
  // Waits until *done.
  void wait(const bool* done);
  // Whether *done, read under the pool's lock.
  bool finished(const bool* done);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable queued_, finished_;
  std::deque<std::pair<std::function<void()>, bool*>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orlex
