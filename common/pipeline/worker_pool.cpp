// Worker threads for the objects.
// SPDX-License-Identifier: MIT
#include "common/pipeline/worker_pool.h"

namespace orlex {

WorkerPool::WorkerPool(unsigned workers) {
  try {
    for (unsigned i = 0; i < (workers ? workers : 1); ++i)
      threads_.emplace_back([this] { work(); });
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
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job, bool* done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    *done = false;
    jobs_.emplace_back(std::move(job), done);
  }
  queued_.notify_one();
}

void WorkerPool::wait(const bool* done) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [done] { return *done; });
}

bool WorkerPool::finished(const bool* done) {
  std::lock_guard<std::mutex> lock(mutex_);
  return *done;
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and every job run
    auto [job, done] = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
    *done = true;
    finished_.notify_all();
  }
}

}  // namespace orlex
