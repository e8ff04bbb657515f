// The pipeline as a persistent pool of workers and one writer over a window of slots, in block
// order.
// SPDX-License-Identifier: MIT
#include "common/io/block_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/io/status.h"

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

namespace {

// The coding turns shared by every pipeline of the process, after share_coding_threads().
struct CodingTurns {
  std::mutex mutex;
  std::condition_variable turn_free;
  std::atomic<uint32_t> limit{0};  // 0: not shared; read without the mutex, set under it
  uint32_t busy = 0;
  uint32_t waiting = 0;
};
CodingTurns& coding_turns() {
  static CodingTurns* const turns = new CodingTurns;  // never destroyed: workers may outlive main
  return *turns;
}

// Runs one code step in a turn of its own when turns are shared.
void code_in_turn(const BlockStep& code, uint32_t slot, uint32_t block) {
  CodingTurns& t = coding_turns();
  if (t.limit.load() == 0) return code(slot, block);  // the library: no lock a block
  {
    std::unique_lock<std::mutex> lock(t.mutex);
    ++t.waiting;
    t.turn_free.wait(lock, [&] { return t.limit.load() == 0 || t.busy < t.limit.load(); });
    --t.waiting;
    ++t.busy;
  }
  const auto release = [&] {
    {
      const std::lock_guard<std::mutex> lock(t.mutex);
      --t.busy;
    }
    t.turn_free.notify_one();
  };
  try {
    code(slot, block);
  } catch (...) {
    release();
    throw;
  }
  release();
}

}  // namespace

void share_coding_threads(uint32_t threads) {
  CodingTurns& t = coding_turns();
  {
    const std::lock_guard<std::mutex> lock(t.mutex);
    t.limit.store(std::min(threads, hardware_threads()));
  }
  t.turn_free.notify_all();  // waiting code steps see the new count
}

bool coding_threads_idle() {
  CodingTurns& t = coding_turns();
  const std::lock_guard<std::mutex> lock(t.mutex);
  return t.limit != 0 && t.busy < t.limit && t.waiting == 0;
}

uint32_t pipeline_slot_count(uint32_t block_count, uint32_t threads) {
  threads = std::min(threads, hardware_threads());
  if (threads < 2 || block_count < 2) return 1;
  const bool shared = coding_turns().limit.load() != 0;
  return std::min(block_count, shared ? threads + 1 : 2 * threads);
}

namespace {

// The hand-over between the loading thread, the workers and the writer. A slot goes
// free -> loaded (queued for a worker) -> coded -> free again once stored. Its buffers
// are touched by one thread at a time, and the mutex orders those accesses.
class SlotQueue {
 public:
  explicit SlotQueue(uint32_t slots) : state_(slots, kFree), error_(slots) {}

  // The loading thread: waits until the slot's previous block is stored. False when
  // the pipeline failed meanwhile (a store or a code step threw).
  bool wait_free(uint32_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    slot_free_.wait(lock, [&] { return failed_ || state_[slot] == kFree; });
    return !failed_;
  }
  void submit(uint32_t slot, uint32_t block) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      state_[slot] = kLoaded;
      pending_.push_back({slot, block});
    }
    work_ready_.notify_one();
  }
  // A worker: blocks until a job is there; false once the queue is closed.
  bool take(uint32_t& slot, uint32_t& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_ready_.wait(lock, [&] { return closed_ || !pending_.empty(); });
    if (closed_) return false;
    slot = pending_.front().first;
    block = pending_.front().second;
    pending_.pop_front();
    return true;
  }
  void mark_coded(uint32_t slot, std::exception_ptr error) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      state_[slot] = kCoded;
      error_[slot] = std::move(error);
    }
    slot_coded_.notify_all();
  }
  // The writer: waits until the slot is coded; false once the queue is closed. A
  // code step's exception comes back in `error`.
  bool wait_coded(uint32_t slot, std::exception_ptr& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    slot_coded_.wait(lock, [&] { return closed_ || state_[slot] == kCoded; });
    if (closed_) return false;
    error = std::move(error_[slot]);
    error_[slot] = nullptr;
    return true;
  }
  void mark_free(uint32_t slot) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      state_[slot] = kFree;
    }
    slot_free_.notify_all();
  }
  // The writer stops: the loading thread stops at its next wait.
  void fail() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
    }
    slot_free_.notify_all();
  }
  // Workers stop taking jobs (those already taken finish) and the writer stops waiting.
  void close() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      pending_.clear();
    }
    work_ready_.notify_all();
    slot_coded_.notify_all();
  }

 private:
  enum State : uint8_t { kFree, kLoaded, kCoded };
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable slot_coded_;
  std::condition_variable slot_free_;
  std::deque<std::pair<uint32_t, uint32_t>> pending_;
  std::vector<State> state_;
  std::vector<std::exception_ptr> error_;
  bool closed_ = false;
  bool failed_ = false;
};

// Rethrows an exception of another thread on this one. A file failure is made again
// here, so that this thread's last_system_error() names its reason.
[[noreturn]] void rethrow_here(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FileFailure& failure) {
    throw FileFailure(failure.status(), failure.system_error());
  }
}

void run_sequentially(uint32_t block_count, const BlockStep& load, const BlockStep& code,
                      const BlockStep& store) {
  for (uint32_t b = 0; b < block_count; ++b) {
    load(0, b);
    code_in_turn(code, 0, b);
    store(0, b);
  }
}

}  // namespace

void run_block_pipeline(uint32_t block_count, uint32_t threads, const BlockStep& load,
                        const BlockStep& code, const BlockStep& store, StoreThread stores,
                        const BlockStep& retire) {
  threads = std::min(threads, hardware_threads());
  const uint32_t slots = pipeline_slot_count(block_count, threads);
  if (slots == 1) return run_sequentially(block_count, load, code, store);
  const uint32_t workers = std::min(threads, block_count);
  SlotQueue queue(slots);
  // After its store: a slot that holds no further block gives its memory back.
  const auto after_store = [&](uint32_t slot, uint32_t b) {
    if (retire && b + slots >= block_count && b + 1 < block_count) retire(slot, b);
  };
  std::exception_ptr store_error;  // written by the writer, read after its join
  std::vector<std::thread> pool;
  pool.reserve(workers + 1);
  const auto stop = [&] {
    queue.close();
    for (std::thread& t : pool) t.join();
  };
  try {
    pool.emplace_back([&] {  // the writer, in block order
      if (stores == StoreThread::kCalling) return;
      for (uint32_t b = 0; b < block_count; ++b) {
        const uint32_t slot = b % slots;
        std::exception_ptr error;
        if (!queue.wait_coded(slot, error)) return;
        try {
          if (error) std::rethrow_exception(error);
          store(slot, b);
          after_store(slot, b);
        } catch (...) {
          store_error = std::current_exception();
          queue.fail();
          return;
        }
        queue.mark_free(slot);
      }
    });
    for (uint32_t w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        uint32_t slot, block;
        while (queue.take(slot, block)) {
          std::exception_ptr error;
          try {
            code_in_turn(code, slot, block);
          } catch (...) {
            error = std::current_exception();
          }
          queue.mark_coded(slot, std::move(error));
        }
      });
    }
  } catch (const std::system_error&) {
    // The system gives fewer threads than asked for: go on with those it gave, or
    // on the calling thread alone. The output is the same.
    if (pool.size() < 2) {
      stop();
      return run_sequentially(block_count, load, code, store);
    }
  }
  // The calling thread's stores, of the block that last held `slot`.
  uint32_t stored = 0;
  const auto store_here = [&](uint32_t slot) {
    std::exception_ptr error;
    queue.wait_coded(slot, error);
    if (error) rethrow_here(error);
    store(slot, stored);
    after_store(slot, stored++);
    queue.mark_free(slot);
  };
  try {
    for (uint32_t b = 0; b < block_count; ++b) {
      const uint32_t slot = b % slots;
      if (stores == StoreThread::kCalling && b >= slots) store_here(slot);
      if (!queue.wait_free(slot)) break;  // the writer failed: its error is rethrown
      load(slot, b);
      queue.submit(slot, b);
    }
    if (stores == StoreThread::kCalling) {
      while (stored < block_count) store_here(stored % slots);
    }
  } catch (...) {
    // Jobs already taken finish before the join; their slots are not stored.
    stop();
    throw;
  }
  pool.front().join();  // the writer ends after the last store, or at its first error
  pool.erase(pool.begin());
  stop();
  if (store_error) rethrow_here(store_error);
}

}  // namespace orlex
