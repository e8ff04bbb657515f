// A process-wide cache of record plans: a file opened again unchanged is not walked again.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/format/header_record.h"
#include "decoder/block_source.h"
#include "decoder/record_reader.h"

namespace orlex {

// What a plan depends on: the file as fstat saw it when opened, and the header's facts the walk
// starts from.
struct PlanKey {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modified_ns = 0, changed_ns = 0;
  uint64_t first_record = 0;
  uint32_t data_size = 0;
  Mode mode = Mode::normal;
  bool operator==(const PlanKey&) const = default;
};

PlanKey plan_key(const FileIdentity& file, const HeaderRecord& header, uint64_t first_record);

// A plan as kept, with the bytes of two length fields as the walk saw them (the first record's and
// the last placed one's), read again on a hit.
struct KeptPlan {
  struct Field {
    uint64_t at = 0;
    std::array<uint8_t, 4> bytes{};
    size_t got = 0;  // fewer than 4 where the file ends inside it
  };
  RecordPlan plan;
  std::array<Field, 2> fields;
};

struct PlanCacheLimits {
  size_t entries = 256;
  size_t bytes = size_t{8} << 20;     // of the plans kept, their records and bookkeeping
  int64_t margin_ns = 2'000'000'000;  // how much older than its open a file's times must be
};

// A bounded map of plans by key, the least recently used out first; thread-safe.
class PlanCache {
 public:
  using Limits = PlanCacheLimits;
  explicit PlanCache(Limits limits = {}) : limits_(limits) {}

  // The plan kept for `key`, now the most recently used; null when there is none.
  std::shared_ptr<const KeptPlan> find(const PlanKey& key);
  // Whether a file of these times, opened at `opened_ns` (CLOCK_REALTIME), may have its plan
  // kept: both times older than the open by the margin (a file changed later, within the same
  // tick of a coarse clock, could keep its times; see plan_of).
  bool old_enough(const PlanKey& key, int64_t opened_ns) const;
  // Keeps `plan` for `key` (replacing one kept for it), then drops the least recently used
  // plans beyond the bounds. A plan above the bound of bytes on its own is not kept.
  void keep(const PlanKey& key, std::shared_ptr<const KeptPlan> plan);
  void forget(const PlanKey& key);

  // Changes the bounds (dropping what no longer fits): the tests' and benchmarks' hook. Entries 0
  // keeps nothing: every open walks, as a first one does.
  void set_limits(Limits limits);
  Limits limits() const;
  size_t entries() const;
  size_t bytes() const;

  // Held across fork, so that a child gets the cache whole and its lock free.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  struct Entry {
    PlanKey key;
    std::shared_ptr<const KeptPlan> plan;
    size_t bytes = 0;
  };
  struct KeyHash {
    size_t operator()(const PlanKey& k) const;
  };
  void trim();  // under the lock

  mutable std::mutex mutex_;
  Limits limits_;
  std::list<Entry> used_;  // the most recently used first
  std::unordered_map<PlanKey, std::list<Entry>::iterator, KeyHash> index_;
  size_t bytes_ = 0;
};

// The cache of the process: never destroyed (a thread may open a file while the process exits).
PlanCache& process_plans();

// The plan of the container in `source` from `first_record` to its end, as plan_records makes
// it through `read_at`: for a file opened again unchanged, the one kept in `cache` (two length
// fields read to check it); else walked, and kept when the file is old enough. A source without
// an identity (a host's callbacks) is always walked, and nothing is kept.
RecordPlan plan_of(const HeaderRecord& header, uint64_t first_record, RecordSource& source,
                   const ReadAt& read_at, PlanCache& cache = process_plans());

}  // namespace orlex
