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
  // Starts `workers` threads (at least 1); throws std::system_error when one cannot start.
  // With `caller_helps`, the caller waits through help_until only, which runs a queued job
  // itself, and the threads (at most `workers`) start only as queued jobs find none idle
  // beyond the caller: an object asked for many threads but given one job at a time runs on
  // its caller alone. Then nothing throws: when no thread can start, the caller runs them all.
  explicit WorkerPool(unsigned workers, bool caller_helps = false);
  // Runs the jobs still queued (with `caller_helps`, drops them: they were work ahead), then
  // joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; *done turns true (under the pool's lock) once it has run. `job` must not
  // throw. A job may queue others.
  void submit(std::function<void()> job, bool* done);
  // Waits until *done.
  void wait(const bool* done);
  // Waits until *done, running queued jobs (any of them) on the calling thread meanwhile.
  void help_until(const bool* done);
  // Whether *done, read under the pool's lock.
  bool finished(const bool* done);
  // Drops the jobs not started and waits for the running ones: the pool is then as new, its
  // threads idle, for another user.
  void settle();
  unsigned most() const { return most_; }
  // Threads started so far (while no job queues others: a queued job may start one).
  unsigned started() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();

  unsigned most_;
  bool caller_helps_;
  std::mutex mutex_;
  std::condition_variable queued_, finished_;
  std::deque<std::pair<std::function<void()>, bool*>> jobs_;
  unsigned idle_ = 0;     // threads waiting for a job
  unsigned running_ = 0;  // jobs being run
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orlex
