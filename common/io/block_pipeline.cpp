// The pipeline as a persistent pool of workers over a window of slots, in block order.
// SPDX-License-Identifier: MIT
#include "common/io/block_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orlex {

uint32_t hardware_threads() {
  static const uint32_t count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
      return static_cast<uint32_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
  }();
  return count;
}

uint32_t pipeline_slot_count(uint32_t block_count, uint32_t threads) {
  threads = std::min(threads, hardware_threads());
  if (threads < 2 || block_count < 2) return 1;
  return std::min(block_count, threads + 1);
}

namespace {

// The hand-over between the calling thread and the workers. A slot's buffers are
// touched by the calling thread before submit() and after wait_done(), by one
// worker in between; the mutex orders those accesses.
class WorkQueue {
 public:
  explicit WorkQueue(uint32_t slots) : done_(slots, false) {}

  void submit(uint32_t slot, uint32_t block) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_[slot] = false;
      pending_.push_back({slot, block});
    }
    work_ready_.notify_one();
  }
  // Blocks until a job is there; false once the queue is closed and empty.
  bool take(uint32_t& slot, uint32_t& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_ready_.wait(lock, [&] { return closed_ || !pending_.empty(); });
    if (pending_.empty()) return false;
    slot = pending_.front().first;
    block = pending_.front().second;
    pending_.pop_front();
    return true;
  }
  void mark_done(uint32_t slot) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_[slot] = true;
    }
    slot_done_.notify_all();
  }
  void wait_done(uint32_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    slot_done_.wait(lock, [&] { return done_[slot]; });
  }
  void close() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      pending_.clear();
    }
    work_ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable slot_done_;
  std::deque<std::pair<uint32_t, uint32_t>> pending_;
  std::vector<bool> done_;
  bool closed_ = false;
};

}  // namespace

void run_block_pipeline(uint32_t block_count, uint32_t threads, const BlockStep& load,
                        const BlockStep& code, const BlockStep& store) {
  threads = std::min(threads, hardware_threads());
  const uint32_t slots = pipeline_slot_count(block_count, threads);
  if (slots == 1) {
    for (uint32_t b = 0; b < block_count; ++b) {
      load(0, b);
      code(0, b);
      store(0, b);
    }
    return;
  }
  const uint32_t workers = std::min(threads, block_count);
  WorkQueue queue(slots);
  std::vector<std::thread> pool;
  pool.reserve(workers);
  const auto stop = [&] {
    queue.close();
    for (std::thread& t : pool) t.join();
  };
  try {
    for (uint32_t w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        uint32_t slot, block;
        while (queue.take(slot, block)) {
          code(slot, block);
          queue.mark_done(slot);
        }
      });
    }
  } catch (const std::system_error&) {
    // The system gives fewer threads than asked for: go on with those it gave, or
    // on the calling thread alone. The output is the same.
    if (pool.empty()) return run_block_pipeline(block_count, 1, load, code, store);
  }
  try {
    uint32_t stored = 0;
    for (uint32_t b = 0; b < block_count; ++b) {
      const uint32_t slot = b % slots;
      if (b >= slots) {  // the slot's previous block leaves first, in block order
        queue.wait_done(slot);
        store(slot, stored++);
      }
      load(slot, b);
      queue.submit(slot, b);
    }
    for (; stored < block_count; ++stored) {
      const uint32_t slot = stored % slots;
      queue.wait_done(slot);
      store(slot, stored);
    }
  } catch (...) {
    // Jobs already taken finish before the join; their slots are not stored.
    stop();
    throw;
  }
  stop();
}

}  // namespace orlex
