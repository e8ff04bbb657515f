// Worker threads for the objects.
// SPDX-License-Identifier: MIT
#include "common/pipeline/worker_pool.h"

#include <system_error>

namespace orlex {

WorkerPool::WorkerPool(unsigned workers, bool caller_helps)
    : most_(workers ? workers : 1), caller_helps_(caller_helps) {
  if (caller_helps_) return;  // started as jobs come
  try {
    for (unsigned i = 0; i < most_; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (caller_helps_) jobs_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job, bool* done) {
  {
    // A job may queue others (the parts of its work): threads start under the lock, and none
    // once the pool stops, whose threads are then joined.
    std::lock_guard<std::mutex> lock(mutex_);
    *done = false;
    jobs_.emplace_back(std::move(job), done);
    if (!stopping_ && jobs_.size() > idle_ + (caller_helps_ ? 1 : 0) && threads_.size() < most_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // No thread more: the ones there are, or the caller in help_until, run the job.
      }
    }
  }
  queued_.notify_one();
}

void WorkerPool::wait(const bool* done) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [done] { return *done; });
}

void WorkerPool::help_until(const bool* done) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!*done) {
    if (jobs_.empty()) {
      finished_.wait(lock);
      continue;
    }
    auto [job, flag] = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
    *flag = true;
  }
}

bool WorkerPool::finished(const bool* done) {
  std::lock_guard<std::mutex> lock(mutex_);
  return *done;
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    queued_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and every job run
    auto [job, done] = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    lock.lock();
    --running_;
    *done = true;
    finished_.notify_all();
  }
}

void WorkerPool::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {  // a running job may queue more: dropped as well
    jobs_.clear();
    if (running_ == 0) return;
    finished_.wait(lock);
  }
}

}  // namespace orlex
