// The pipeline: a pool of workers and one writer over a window of slots, in block order.
// SPDX-License-Identifier: MIT
#include "common/pipeline/block_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/io/status.h"
#include "common/pipeline/trace.h"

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

class SlotQueue;

// Coding threads and the queues of the pipelines they serve. A pipeline of the library has a
// pool of its own; once coding threads are shared, one pool serves every pipeline of the
// process, the earliest begun first, and bounds the slots that hold a block at once between
// them (its tickets), so that the files of a batch take no more memory together than two
// runs would.
struct Pool {
  std::mutex mutex;                     // guards the pool and every queue it serves
  std::condition_variable work_ready;   // a block was queued, or the pool closes
  std::condition_variable ticket_back;  // a ticket was given back, or a pipeline failed
  std::vector<SlotQueue*> queues;       // the pipelines served, in the order they began
  uint32_t tickets = 0;                 // slots that may hold a block at once; 0: no bound
  uint32_t held = 0;                    // tickets taken
  uint32_t loaders_waiting = 0;         // for a ticket
  bool closing = false;
  std::vector<std::thread> workers;

  ~Pool() { stop(); }
  // Starts up to `count` workers; returns how many there are (the system may give fewer).
  uint32_t start(uint32_t count);
  // The workers end (the queues are empty by then) and are joined.
  void stop();
  void work();
  // The earliest begun queue with a block to code, or nullptr. Under the mutex.
  SlotQueue* next_queue() const;
};

// The hand-over between the loading thread, the pool's workers and the writer. A slot goes
// free -> loaded (queued for a worker) -> coded -> free again once stored. Its buffers
// are touched by one thread at a time, and the pool's mutex orders those accesses.
class SlotQueue {
 public:
  SlotQueue(Pool& pool, uint32_t slots, const BlockStep& code, uint32_t id)
      : pool_(pool),
        code_(code),
        id_(id),
        tickets_(pool.tickets != 0),
        state_(slots, kFree),
        error_(slots) {
    const std::lock_guard<std::mutex> lock(pool_.mutex);
    pool_.queues.push_back(this);
  }
  ~SlotQueue() {
    close();
    const std::lock_guard<std::mutex> lock(pool_.mutex);
    pool_.queues.erase(std::find(pool_.queues.begin(), pool_.queues.end(), this));
  }
  SlotQueue(const SlotQueue&) = delete;
  SlotQueue& operator=(const SlotQueue&) = delete;

  // The stores run on the workers: the one that codes the block stored next stores it, and the
  // coded blocks after it, in block order, one worker at a time. Before the first load.
  void store_on_workers(uint32_t block_count, const BlockStep& store, const BlockStep& after) {
    const std::lock_guard<std::mutex> lock(pool_.mutex);
    block_count_ = block_count;
    store_ = &store;
    after_store_ = &after;
  }
  // With the stores on the workers: waits until every block is stored, or the pipeline failed;
  // returns what a failed store (or code step) threw.
  std::exception_ptr wait_stored() {
    std::unique_lock<std::mutex> lock(pool_.mutex);
    slot_free_.wait(lock, [&] { return failed_ || stored_ == block_count_; });
    return store_error_;
  }

  // The stores run on the loading thread (before its loads): a wait for a ticket then also
  // ends when the block it stores next is coded, so that it never waits for tickets that it
  // holds itself. Before the first load.
  void store_on_loading_thread() {
    const std::lock_guard<std::mutex> lock(pool_.mutex);
    calling_ = true;
  }

  enum class Wait { kLoad, kStoreFirst, kFailed };
  // The loading thread: waits until the slot's previous block is stored, then for a ticket
  // when the pool bounds them (a pipeline that holds none takes one at once: the file whose
  // turn it is never waits for the files after it). kFailed when the pipeline failed
  // meanwhile (a store or a code step threw); kStoreFirst when the stores run on the loading
  // thread and the block it stores next is coded while no ticket is free.
  Wait wait_free(uint32_t slot) {
    std::unique_lock<std::mutex> lock(pool_.mutex);
    slot_free_.wait(lock, [&] { return failed_ || state_[slot] == kFree; });
    if (failed_) return Wait::kFailed;
    if (!tickets_) return Wait::kLoad;
    const auto may_take = [&] { return held_ == 0 || pool_.held < pool_.tickets; };
    if (!may_take()) {
      const auto next_coded = [&] { return calling_ && state_[stored_ % state_.size()] == kCoded; };
      ++pool_.loaders_waiting;
      pool_.ticket_back.wait(lock, [&] { return failed_ || may_take() || next_coded(); });
      --pool_.loaders_waiting;
      if (failed_) return Wait::kFailed;
      if (!may_take()) return Wait::kStoreFirst;
    }
    ++held_;
    ++pool_.held;
    return Wait::kLoad;
  }
  void submit(uint32_t slot, uint32_t block) {
    {
      const std::lock_guard<std::mutex> lock(pool_.mutex);
      state_[slot] = kLoaded;
      pending_.push_back({slot, block});
    }
    pool_.work_ready.notify_one();
  }
  // The writer: waits until the slot is coded; false once the queue is closed. A
  // code step's exception comes back in `error`.
  bool wait_coded(uint32_t slot, std::exception_ptr& error) {
    std::unique_lock<std::mutex> lock(pool_.mutex);
    slot_coded_.wait(lock, [&] { return closed_ || state_[slot] == kCoded; });
    if (closed_) return false;
    error = std::move(error_[slot]);
    error_[slot] = nullptr;
    return true;
  }
  // After the store: the slot, and its ticket, are free.
  void mark_free(uint32_t slot) {
    {
      const std::lock_guard<std::mutex> lock(pool_.mutex);
      free_stored(slot);
    }
    slot_free_.notify_all();
  }
  // The writer stops: the loading thread stops at its next wait.
  void fail() {
    {
      const std::lock_guard<std::mutex> lock(pool_.mutex);
      failed_ = true;
    }
    slot_free_.notify_all();
    pool_.ticket_back.notify_all();
  }
  // No block is coded any more (those being coded finish first) and the writer stops
  // waiting; the tickets still held go back.
  void close() {
    std::unique_lock<std::mutex> lock(pool_.mutex);
    closed_ = true;
    pending_.clear();
    slot_coded_.notify_all();
    slot_coded_.wait(lock, [&] { return running_ == 0; });
    if (held_ > 0) give_back(held_);
  }

 private:
  friend struct Pool;
  enum State : uint8_t { kFree, kLoaded, kCoded };

  // Under the mutex.
  void free_stored(uint32_t slot) {
    state_[slot] = kFree;
    ++stored_;
    if (tickets_) give_back(1);
  }
  // A worker, under the mutex (held by `lock`), after it coded a block: with the stores on the
  // workers, and none storing now, stores the block next in order while it is coded, and the
  // ones after it. A store that throws (or a code step's exception in its place) fails the
  // pipeline.
  void store_coded(std::unique_lock<std::mutex>& lock) {
    if (!store_) return;
    while (!storing_ && !failed_ && !closed_ && stored_ < block_count_) {
      const uint32_t b = stored_;
      const uint32_t slot = b % static_cast<uint32_t>(state_.size());
      if (state_[slot] != kCoded) return;
      storing_ = true;
      ++running_;  // the queue lives until it is back to 0
      std::exception_ptr error = std::move(error_[slot]);
      error_[slot] = nullptr;
      lock.unlock();
      try {
        if (error) std::rethrow_exception(error);
        ORLEX_TRACE_SPAN("store", id_, b);
        (*store_)(slot, b);
        (*after_store_)(slot, b);
        error = nullptr;
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      storing_ = false;
      --running_;
      slot_coded_.notify_all();  // close() waits for running_ to be 0
      if (error) {
        store_error_ = std::move(error);
        failed_ = true;
        pool_.ticket_back.notify_all();
      } else {
        free_stored(slot);
      }
      slot_free_.notify_all();
    }
  }
  void give_back(uint32_t count) {
    held_ -= count;
    pool_.held -= count;
    pool_.ticket_back.notify_all();
  }

  Pool& pool_;
  const BlockStep& code_;
  const uint32_t id_;                   // the pipeline's, in the trace
  const bool tickets_;                  // whether its slots take the pool's tickets
  bool calling_ = false;                // the stores run on the loading thread
  uint32_t stored_ = 0;                 // blocks stored
  std::condition_variable slot_coded_;  // also: a block taken by a worker is done
  std::condition_variable slot_free_;
  std::deque<std::pair<uint32_t, uint32_t>> pending_;  // loaded, for a worker
  std::vector<State> state_;
  std::vector<std::exception_ptr> error_;
  uint32_t running_ = 0;  // blocks being coded
  uint32_t held_ = 0;     // tickets
  bool closed_ = false;
  bool failed_ = false;
  // With the stores on the workers:
  const BlockStep* store_ = nullptr;
  const BlockStep* after_store_ = nullptr;
  uint32_t block_count_ = 0;
  bool storing_ = false;  // a worker stores now
  std::exception_ptr store_error_;
};

uint32_t Pool::start(uint32_t count) {
  try {
    while (workers.size() < count) workers.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // The system gives fewer threads than asked for: the pool goes on with those.
  }
  return static_cast<uint32_t>(workers.size());
}

void Pool::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  work_ready.notify_all();
  for (std::thread& t : workers) t.join();
  workers.clear();
  closing = false;
}

SlotQueue* Pool::next_queue() const {
  for (SlotQueue* q : queues)
    if (!q->pending_.empty()) return q;
  return nullptr;
}

void Pool::work() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (!closing && !next_queue()) {
      ORLEX_TRACE_SPAN("idle", 0, 0);
      work_ready.wait(lock, [&] { return closing || next_queue(); });
    }
    SlotQueue* const q = next_queue();
    if (!q) return;  // closing
    const auto [slot, block] = q->pending_.front();
    q->pending_.pop_front();
    ++q->running_;  // the queue lives until it is back to 0
    lock.unlock();
    std::exception_ptr error;
    try {
      ORLEX_TRACE_SPAN("code", q->id_, block);
      q->code_(slot, block);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    --q->running_;
    q->state_[slot] = SlotQueue::kCoded;
    q->error_[slot] = std::move(error);
    q->slot_coded_.notify_all();
    if (q->calling_ && q->tickets_) ticket_back.notify_all();  // a loader may store it now
    q->store_coded(lock);
  }
}

// The pool shared by the pipelines of the process, after share_coding_threads().
struct SharedPool {
  std::mutex starting;  // share_coding_threads() calls, one at a time
  Pool pool;
  std::atomic<uint32_t> threads{0};  // its workers; 0: not shared
  std::atomic<uint64_t> begun{0};    // pipelines begun on it
};
SharedPool& shared_pool() {
  static SharedPool* const shared = new SharedPool;  // never destroyed: workers may outlive main
  return *shared;
}

// Rethrows an exception of another thread on this one. A file failure is made again
// here, so that this thread's last_system_error() names its reason.
[[noreturn]] void rethrow_here(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FileFailure& failure) {
    throw FileFailure(failure.status(), failure.system_error(), failure.detail());
  }
}

// The retires of a pipeline with workers of its own, on a thread of their own: the slots done at
// the end of a file give their memory back (a system call a slot) while the last blocks are
// still stored, not between those stores. Where no thread can be had, a retire runs at once.
class Retirer {
 public:
  explicit Retirer(const BlockStep& retire) : retire_(retire) {}
  ~Retirer() { finish(); }
  Retirer(const Retirer&) = delete;
  Retirer& operator=(const Retirer&) = delete;

  void add(uint32_t slot, uint32_t block) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!started_) {
        started_ = true;
        try {
          thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
      }
      if (thread_.joinable()) {
        queue_.emplace_back(slot, block);
        ready_.notify_one();
        return;
      }
    }
    retire_(slot, block);
  }
  // Every retire handed over has run.
  void finish() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const auto [slot, block] = queue_.front();
      queue_.pop_front();
      lock.unlock();
      retire_(slot, block);
      lock.lock();
    }
  }

  const BlockStep& retire_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<uint32_t, uint32_t>> queue_;
  bool started_ = false;
  bool done_ = false;
  std::thread thread_;
};

void run_sequentially(uint32_t block_count, const BlockStep& load, const BlockStep& code,
                      const BlockStep& store, uint32_t id) {
  for (uint32_t b = 0; b < block_count; ++b) {
    {
      ORLEX_TRACE_SPAN("load", id, b);
      load(0, b);
    }
    {
      ORLEX_TRACE_SPAN("code", id, b);
      code(0, b);
    }
    ORLEX_TRACE_SPAN("store", id, b);
    store(0, b);
  }
}

}  // namespace

void share_coding_threads(uint32_t threads, uint32_t blocks_per_thread) {
  SharedPool& s = shared_pool();
  const std::lock_guard<std::mutex> lock(s.starting);
  s.threads.store(0);
  s.pool.stop();  // no pipeline runs on it any more
  if (threads == 0) return;
  const uint32_t workers = s.pool.start(std::min(threads, hardware_threads()));
  {
    const std::lock_guard<std::mutex> pool_lock(s.pool.mutex);
    s.pool.tickets = shared_slot_count(workers, blocks_per_thread);
  }
  s.threads.store(workers);
}

bool pipelines_have_room() {
  SharedPool& s = shared_pool();
  if (s.threads.load() == 0) return false;
  const std::lock_guard<std::mutex> lock(s.pool.mutex);
  return s.pool.held < s.pool.tickets && s.pool.loaders_waiting == 0;
}

uint64_t pipelines_begun() {
  return shared_pool().begun.load();
}

StoreThread store_thread_for(Writer& out) {
  if (!out.writes_from_any_thread()) return StoreThread::kCalling;
  return out.writes_wait_for_turn() ? StoreThread::kWriter : StoreThread::kAnyThread;
}

uint32_t pipeline_slot_count(uint32_t block_count, uint32_t threads) {
  threads = std::min(threads, hardware_threads());
  if (threads < 2 || block_count < 2) return 1;
  return std::min(block_count, 2 * threads);
}

void run_block_pipeline(uint32_t block_count, uint32_t threads, const BlockStep& load,
                        const BlockStep& code, const BlockStep& store, StoreThread stores,
                        const BlockStep& retire) {
  threads = std::min(threads, hardware_threads());
  const uint32_t slots = pipeline_slot_count(block_count, threads);
  const uint32_t id = ORLEX_TRACE_ID();
  ORLEX_TRACE_SPAN("pipeline", id, block_count);
  SharedPool& shared = shared_pool();
  const bool on_shared = threads >= 2 && shared.threads.load() != 0;
  if (!on_shared && slots == 1) return run_sequentially(block_count, load, code, store, id);
  std::optional<Pool> own;  // the library's: workers of this pipeline alone
  if (!on_shared) {
    own.emplace();
    ORLEX_TRACE_SPAN("start threads", id, threads);
    if (own->start(std::min(threads, block_count)) == 0)
      return run_sequentially(block_count, load, code, store, id);
  } else {
    shared.begun.fetch_add(1);
  }
  Pool& pool = on_shared ? shared.pool : *own;
  // A slot's memory is given back after its last block's store; on shared threads after every
  // store, so that a file holds memory only for the blocks it has in flight (the load brings
  // it back). The slot of the pipeline's last block is left to the caller.
  // On workers of its own a pipeline's retires run on a thread of their own.
  std::optional<Retirer> retirer;
  if (retire && !on_shared) retirer.emplace(retire);
  const BlockStep after_store = [&](uint32_t slot, uint32_t b) {
    if (!retire || b + 1 >= block_count) return;
    if (on_shared) return retire(slot, b);
    if (b + slots >= block_count) retirer->add(slot, b);
  };
  if (stores == StoreThread::kAnyThread && !on_shared) stores = StoreThread::kWriter;
  std::exception_ptr store_error;  // written by the writer, read after its join
  std::thread writer;
  {
    SlotQueue queue(pool, slots, code, id);
    if (stores == StoreThread::kWriter) {
      try {
        writer = std::thread([&] {  // in block order
          for (uint32_t b = 0; b < block_count; ++b) {
            const uint32_t slot = b % slots;
            std::exception_ptr error;
            bool coded;
            {
              ORLEX_TRACE_SPAN("wait coded", id, b);
              coded = queue.wait_coded(slot, error);
            }
            if (!coded) return;
            try {
              if (error) std::rethrow_exception(error);
              ORLEX_TRACE_SPAN("store", id, b);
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
      } catch (const std::system_error&) {
        stores = StoreThread::kCalling;  // no thread for the writer: the stores run here
      }
    }
    if (stores == StoreThread::kCalling) queue.store_on_loading_thread();
    if (stores == StoreThread::kAnyThread) queue.store_on_workers(block_count, store, after_store);
    // The calling thread's stores, in block order: block `stored`, which `slot` holds.
    uint32_t stored = 0;
    const auto store_here = [&](uint32_t slot) {
      std::exception_ptr error;
      queue.wait_coded(slot, error);
      if (error) rethrow_here(error);
      {
        ORLEX_TRACE_SPAN("store", id, stored);
        store(slot, stored);
      }
      after_store(slot, stored++);
      queue.mark_free(slot);
    };
    try {
      for (uint32_t b = 0; b < block_count; ++b) {
        const uint32_t slot = b % slots;
        // The block that last held the slot, and those before it, if not stored yet.
        if (stores == StoreThread::kCalling)
          while (stored + slots <= b) store_here(stored % slots);
        SlotQueue::Wait wait;
        for (;;) {
          {
            ORLEX_TRACE_SPAN("wait free", id, b);
            wait = queue.wait_free(slot);
          }
          if (wait != SlotQueue::Wait::kStoreFirst) break;
          store_here(stored % slots);
        }
        if (wait == SlotQueue::Wait::kFailed) break;  // the writer failed: its error is rethrown
        {
          ORLEX_TRACE_SPAN("load", id, b);
          load(slot, b);
        }
        queue.submit(slot, b);
      }
      if (stores == StoreThread::kCalling) {
        while (stored < block_count) store_here(stored % slots);
      }
    } catch (...) {
      // Blocks being coded finish before the queue closes; their slots are not stored.
      queue.close();
      if (writer.joinable()) writer.join();
      throw;
    }
    ORLEX_TRACE_SPAN("join", id, block_count);
    if (writer.joinable()) writer.join();  // after the last store, or at its first error
    if (stores == StoreThread::kAnyThread) store_error = queue.wait_stored();
  }                                // the queue closes: no worker touches a slot after this
  if (retirer) retirer->finish();  // nor a retire
  if (own) own->stop();
  if (store_error) rethrow_here(store_error);
}

}  // namespace orlex
