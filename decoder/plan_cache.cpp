// A process-wide cache of record plans: a file opened again unchanged is not walked again.
// SPDX-License-Identifier: MIT
#include "decoder/plan_cache.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace orlex {

PlanKey plan_key(const FileIdentity& file, const HeaderRecord& header, uint64_t first_record) {
  PlanKey key;
  key.device = file.device;
  key.inode = file.inode;
  key.size = file.size;
  key.modified_ns = file.modified_ns;
  key.changed_ns = file.changed_ns;
  key.first_record = first_record;
  key.data_size = header.data_size;
  key.mode = header.mode;
  return key;
}

size_t PlanCache::KeyHash::operator()(const PlanKey& k) const {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const uint64_t v :
       {k.device, k.inode, static_cast<uint64_t>(k.size), static_cast<uint64_t>(k.modified_ns),
        static_cast<uint64_t>(k.changed_ns), k.first_record, uint64_t{k.data_size},
        uint64_t{uint8_t(k.mode)}}) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  }
  return static_cast<size_t>(h);
}

std::shared_ptr<const KeptPlan> PlanCache::find(const PlanKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto hit = index_.find(key);
  if (hit == index_.end()) return nullptr;
  used_.splice(used_.begin(), used_, hit->second);
  return hit->second->plan;
}

bool PlanCache::old_enough(const PlanKey& key, int64_t opened_ns) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t before = opened_ns - limits_.margin_ns;
  return key.modified_ns < before && key.changed_ns < before;
}

void PlanCache::keep(const PlanKey& key, std::shared_ptr<const KeptPlan> plan) {
  // The records, the entry and its node in the list and the index.
  const size_t bytes = plan->plan.records.capacity() * sizeof(BlockRecord) + sizeof(KeptPlan) +
                       sizeof(Entry) + sizeof(PlanKey) + 8 * sizeof(void*);
  std::shared_ptr<const KeptPlan> dropped;  // released outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (limits_.entries == 0 || bytes > limits_.bytes) return;
  const auto known = index_.find(key);
  if (known != index_.end()) {
    bytes_ -= known->second->bytes;
    dropped = std::move(known->second->plan);
    used_.erase(known->second);
    index_.erase(known);
  }
  used_.push_front(Entry{key, std::move(plan), bytes});
  index_.emplace(key, used_.begin());
  bytes_ += bytes;
  trim();
}

void PlanCache::forget(const PlanKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto known = index_.find(key);
  if (known == index_.end()) return;
  bytes_ -= known->second->bytes;
  used_.erase(known->second);
  index_.erase(known);
}

void PlanCache::trim() {
  while (!used_.empty() && (used_.size() > limits_.entries || bytes_ > limits_.bytes)) {
    bytes_ -= used_.back().bytes;
    index_.erase(used_.back().key);
    used_.pop_back();
  }
}

void PlanCache::set_limits(Limits limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
  trim();
}

PlanCache::Limits PlanCache::limits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limits_;
}

size_t PlanCache::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_.size();
}

size_t PlanCache::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

PlanCache& process_plans() {
  static PlanCache* const cache = new PlanCache;
  // A process forked while another thread finds or keeps a plan (a data loader's workers) gets
  // the lock free; the plans stay true in the child, which sees the same files.
  static const int forked =
      pthread_atfork([] { cache->lock(); }, [] { cache->unlock(); }, [] { cache->unlock(); });
  static_cast<void>(forked);
  return *cache;
}

namespace {

// The two length fields a kept plan is checked by: the first record's, and the last placed one's
// (the first again when none is placed).
std::array<uint64_t, 2> checked_fields(const RecordPlan& plan, uint64_t first_record) {
  uint64_t last = first_record;
  for (auto r = plan.records.rbegin(); r != plan.records.rend(); ++r) {
    if (r->placement == Placement::none) continue;
    last = r->data_at - 4;  // its length field
    break;
  }
  return {first_record, last};
}

}  // namespace

// Why a kept plan may stand for a walk: it is the plan of the bytes the file held when walked, and
// the key tells whether it still holds them. Every change of a file's bytes in place (a write, a
// truncate, an mmap store) sets its ctime to the moment of the change, which no program can set
// back (utimensat moves mtime, and ctime to now with it); a file replaced by another has a
// different inode, or the same one reused with a new ctime. A plan is kept only when the file's
// times are older than the moment before the fstat that took its key by a margin far above a
// clock tick: any change after that moment then gets a ctime of its own, later than the key's,
// even where the file system's clock is coarse (a change within the tick of the last one would
// otherwise keep the times the key holds). A change before the fstat is in its times already.
// The two length fields read on a hit prove nothing beyond that; for two reads they catch the
// changes that escape the times (a clock set back, a file system whose inode numbers or times
// are not stable): the plan is then walked again.
RecordPlan plan_of(const HeaderRecord& header, uint64_t first_record, RecordSource& source,
                   const ReadAt& read_at, PlanCache& cache) {
  const uint64_t end = static_cast<uint64_t>(source.size());
  const FileIdentity* file = source.identity();
  if (!file) return plan_records(header, first_record, end, read_at);
  const PlanKey key = plan_key(*file, header, first_record);
  if (const std::shared_ptr<const KeptPlan> kept = cache.find(key)) {
    bool same = true;
    for (const KeptPlan::Field& f : kept->fields) {
      std::array<uint8_t, 4> now{};
      same = same && source.read_at(f.at, now.data(), 4) == f.got && now == f.bytes;
    }
    if (same) return kept->plan;
    cache.forget(key);
  }
  auto walked = std::make_shared<KeptPlan>();
  walked->plan = plan_records(header, first_record, end, read_at);
  if (cache.old_enough(key, file->opened_ns)) {
    const std::array<uint64_t, 2> at = checked_fields(walked->plan, first_record);
    for (size_t i = 0; i < 2; ++i) {
      KeptPlan::Field& f = walked->fields[i];
      f.at = at[i];
      f.got = read_at(f.at, f.bytes.data(), 4);  // the walk's read, already made
    }
    cache.keep(key, walked);
  }
  return walked->plan;
}

}  // namespace orlex
