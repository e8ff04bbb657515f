// The cache of record plans: hits only for a file unchanged and old enough, its bounds, and
// damaged files placed as a walk places them, through the seekable decoder.
// SPDX-License-Identifier: MIT
#include "decoder/plan_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "decoder/container_reader.h"
#include "decoder/seekable_decoder.h"
#include "tests/support/memory_codec.h"
#include "tests/support/test_files.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kOpened = 1'800'000'000 * kSecond;  // the moment of the fake opens

// Four blocks and a short fifth, coded fast: record 2 is the one the tests damage.
constexpr uint32_t kDataSize = 4 * 1048576 + 70000;
const Bytes& wav() {
  static const Bytes w = test::make_wav({.data_size = kDataSize,
                                         .signal = test::Signal::music,
                                         .seed = 3,
                                         .extra_tag = "",
                                         .extra_size = 0,
                                         .trailing = 0});
  return w;
}
const Bytes& image() {
  static const Bytes i = test::encode_image(wav(), Mode::fast, 2);
  return i;
}
std::vector<size_t> record_offsets(const Bytes& b) {
  std::vector<size_t> at;
  for (size_t p = kContainerHeaderSize; at.size() < block_lengths(kDataSize).size();
       p += load_le32(&b[p]))
    at.push_back(p);
  return at;
}
// Record 2's length made implausible: planned by decoding, block 2 flagged; same size.
Bytes damaged_image() {
  Bytes b = image();
  b[record_offsets(b)[2] + 3] = 0x7F;
  return b;
}

// An image in memory with the identity a test gives it (none: a host's callbacks), counting
// its reads.
class MemorySource final : public RecordSource {
 public:
  MemorySource(const Bytes& bytes, std::optional<FileIdentity> identity, unsigned* reads)
      : bytes_(bytes), identity_(identity), reads_(reads) {}
  size_t read_at(uint64_t offset, uint8_t* dst, size_t size) override {
    ++*reads_;
    if (offset >= bytes_.size()) return 0;
    const size_t n = std::min<size_t>(size, bytes_.size() - offset);
    std::memcpy(dst, bytes_.data() + offset, n);
    return n;
  }
  bool can_seek() const override { return true; }
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  const FileIdentity* identity() const override { return identity_ ? &*identity_ : nullptr; }

 private:
  const Bytes& bytes_;
  std::optional<FileIdentity> identity_;
  unsigned* reads_;
};

FileIdentity old_file(uint64_t inode = 7) {
  FileIdentity f;
  f.device = 1;
  f.inode = inode;
  f.size = static_cast<int64_t>(image().size());
  f.modified_ns = kOpened - 3600 * kSecond;
  f.changed_ns = kOpened - 3600 * kSecond + 5;
  f.opened_ns = kOpened;
  return f;
}

struct Planned {
  RecordPlan plan;
  unsigned reads = 0;
};
Planned plan_through(PlanCache& cache, const Bytes& bytes, std::optional<FileIdentity> identity) {
  Planned p;
  MemorySource source(bytes, identity, &p.reads);
  SourceReader reader(source);
  HeaderRecord header;
  read_container_header(reader, header);
  const unsigned header_reads = p.reads;
  p.plan = plan_of(
      header, reader.position(), source,
      [&](uint64_t at, uint8_t* dst, size_t size) { return source.read_at(at, dst, size); }, cache);
  p.reads -= header_reads;
  return p;
}

void expect_same_plan(const RecordPlan& a, const RecordPlan& b) {
  ASSERT_EQ(a.records.size(), b.records.size());
  for (size_t i = 0; i < a.records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.records[i].data_at, b.records[i].data_at);
    EXPECT_EQ(a.records[i].size, b.records[i].size);
    EXPECT_EQ(a.records[i].available, b.records[i].available);
    EXPECT_EQ(a.records[i].placement, b.records[i].placement);
    EXPECT_EQ(a.records[i].flagged, b.records[i].flagged);
  }
  EXPECT_EQ(a.tail_at, b.tail_at);
  EXPECT_EQ(a.lengths_count_out, b.lengths_count_out);
}

// A hit reads the two length fields it checks and nothing else; the plan is the walk's. Intact
// and damaged files alike (a damaged one's plan costs decodes: the more worth keeping).
TEST(PlanCache, FileOpenedAgainUnchangedIsNotWalkedAgain) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    const Bytes bytes = damaged ? damaged_image() : image();
    PlanCache cache;
    const Planned first = plan_through(cache, bytes, old_file());
    EXPECT_GT(first.reads, 5u);
    EXPECT_EQ(first.plan.lengths_count_out, !damaged);
    EXPECT_EQ(cache.entries(), 1u);
    const Planned again = plan_through(cache, bytes, old_file());
    EXPECT_EQ(again.reads, 2u);
    expect_same_plan(again.plan, first.plan);
    // A source without an identity is walked every time and leaves nothing kept.
    PlanCache other;
    const Planned host = plan_through(other, bytes, std::nullopt);
    expect_same_plan(host.plan, first.plan);
    EXPECT_EQ(plan_through(other, bytes, std::nullopt).reads, host.reads);
    EXPECT_EQ(other.entries(), 0u);
  }
}

// Whatever of the key differs is another file, or this one changed: walked again, and the plan
// is the new bytes' (each row's bytes are the damaged image, which a stale plan would place as
// the intact one: block 2 not flagged).
TEST(PlanCache, ChangedOrOtherFilesAreWalkedAgain) {
  struct Case {
    const char* what;
    void (*change)(FileIdentity&);
  };
  const Case cases[] = {
      {"ctime moved (mtime set back)", [](FileIdentity& f) { f.changed_ns += 1; }},
      {"mtime moved", [](FileIdentity& f) { f.modified_ns += kSecond; }},
      {"another inode, the same size", [](FileIdentity& f) { f.inode += 1; }},
      {"another device", [](FileIdentity& f) { f.device += 1; }},
  };
  const Bytes damaged = damaged_image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanCache cache;
    ASSERT_EQ(plan_through(cache, image(), old_file()).reads > 2, true);
    FileIdentity changed = old_file();
    c.change(changed);
    const Planned walked = plan_through(cache, damaged, changed);
    EXPECT_GT(walked.reads, 2u);
    EXPECT_FALSE(walked.plan.lengths_count_out);
    EXPECT_TRUE(walked.plan.records[2].flagged);
    // Kept now for the new key, and found by it.
    EXPECT_EQ(plan_through(cache, damaged, changed).reads, 2u);
  }
  // The same key over other bytes (times that did not move): the length fields read on the hit
  // differ, so the file is walked again and its new plan kept.
  PlanCache cache;
  plan_through(cache, image(), old_file());
  const Bytes other = test::encode_image(test::make_wav({.data_size = kDataSize,
                                                         .signal = test::Signal::noise,
                                                         .seed = 4,
                                                         .extra_tag = "",
                                                         .extra_size = 0,
                                                         .trailing = 0}),
                                         Mode::fast, 2);
  ASSERT_NE(load_le32(&other[kContainerHeaderSize]), load_le32(&image()[kContainerHeaderSize]));
  const Planned walked = plan_through(cache, other, old_file());
  EXPECT_GT(walked.reads, 2u);
  EXPECT_EQ(walked.plan.records[1].data_at,
            kContainerHeaderSize + load_le32(&other[kContainerHeaderSize]) + 4);
  EXPECT_EQ(plan_through(cache, other, old_file()).reads, 2u);
}

// A file whose times are not older than its open by the margin is walked but not kept: a change
// within the same tick of a coarse clock could keep its times.
TEST(PlanCache, FilesNewerThanTheMarginAreNotKept) {
  const struct {
    int64_t modified_ago, changed_ago;  // before the open
    bool kept;
  } cases[] = {
      {3600 * kSecond, 3600 * kSecond, true},
      {3 * kSecond, 3 * kSecond, true},
      {3600 * kSecond, 2 * kSecond, false},  // the margin itself is not older
      {3600 * kSecond, kSecond, false},      // ctime recent: a change of the inode, or bytes
      {kSecond, 3600 * kSecond, false},
      {-3600 * kSecond, 3600 * kSecond, false},  // mtime in the future
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.modified_ago << " " << c.changed_ago);
    PlanCache cache;
    FileIdentity f = old_file();
    f.modified_ns = kOpened - c.modified_ago;
    f.changed_ns = kOpened - c.changed_ago;
    plan_through(cache, image(), f);
    EXPECT_EQ(cache.entries(), c.kept ? 1u : 0u);
    EXPECT_EQ(plan_through(cache, image(), f).reads == 2, c.kept);
  }
  // The margin is the cache's: 0 keeps a file changed a nanosecond before its open.
  PlanCache eager({.entries = 4, .bytes = 1 << 20, .margin_ns = 0});
  FileIdentity f = old_file();
  f.changed_ns = kOpened - 1;
  plan_through(eager, image(), f);
  EXPECT_EQ(eager.entries(), 1u);
}

// At most `entries` plans and `bytes` bytes, the least recently used out first (a hit makes a
// plan recent); a plan above the bound of bytes alone is not kept; entries 0 keeps nothing.
TEST(PlanCache, BoundsDropTheLeastRecentlyUsed) {
  auto plan_of_blocks = [](size_t blocks) {
    auto kept = std::make_shared<KeptPlan>();
    kept->plan.records.resize(blocks);
    return kept;
  };
  auto key = [](uint64_t inode) {
    PlanKey k;
    k.inode = inode;
    return k;
  };
  PlanCache cache({.entries = 3, .bytes = 1 << 20, .margin_ns = 0});
  for (uint64_t i = 1; i <= 3; ++i) cache.keep(key(i), plan_of_blocks(10));
  ASSERT_NE(cache.find(key(1)), nullptr);  // now the most recent
  cache.keep(key(4), plan_of_blocks(10));
  EXPECT_EQ(cache.entries(), 3u);
  EXPECT_EQ(cache.find(key(2)), nullptr);
  // Kept again under a key it has: replaced, not counted twice.
  const size_t bytes = cache.bytes();
  cache.keep(key(4), plan_of_blocks(10));
  EXPECT_EQ(cache.entries(), 3u);
  EXPECT_EQ(cache.bytes(), bytes);
  for (const uint64_t i : {4, 3, 1}) EXPECT_NE(cache.find(key(i)), nullptr) << i;

  // By bytes: room for two and a half of these plans; the oldest goes when a third comes.
  const size_t each = cache.bytes() / 3;
  cache.set_limits({.entries = 100, .bytes = 5 * each / 2, .margin_ns = 0});
  EXPECT_EQ(cache.entries(), 2u);
  EXPECT_EQ(cache.find(key(4)), nullptr);  // found before 3 and 1
  ASSERT_NE(cache.find(key(3)), nullptr);  // now more recent than 1
  cache.keep(key(5), plan_of_blocks(10));
  EXPECT_EQ(cache.entries(), 2u);
  EXPECT_LE(cache.bytes(), 5 * each / 2);
  EXPECT_EQ(cache.find(key(1)), nullptr);
  EXPECT_NE(cache.find(key(3)), nullptr);
  EXPECT_NE(cache.find(key(5)), nullptr);
  cache.keep(key(6), plan_of_blocks(each));  // above the bound alone: not kept, nothing dropped
  EXPECT_EQ(cache.find(key(6)), nullptr);
  EXPECT_EQ(cache.entries(), 2u);

  cache.set_limits({.entries = 0, .bytes = 1 << 20, .margin_ns = 0});
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  cache.keep(key(7), plan_of_blocks(1));
  EXPECT_EQ(cache.find(key(7)), nullptr);
}

// ---- real files, through the seekable decoder and the process's cache ----

struct ProcessCacheEager : testing::Test {
  // Files written just now are kept: the margin below zero.
  void SetUp() override { process_plans().set_limits({.margin_ns = -3600 * kSecond}); }
  void TearDown() override { process_plans().set_limits({}); }
};

std::filesystem::path temp_path(const char* name) {
  return std::filesystem::temp_directory_path() /
         ("orlex-plan-" + std::to_string(::getpid()) + "-" + name);
}

// A file source that counts the reads of the records (after the header) the decoder's open makes.
class CountedFile final : public RecordSource {
 public:
  CountedFile(const std::filesystem::path& p, unsigned* reads)
      : file_(open_file_source(p.c_str())), reads_(reads) {}
  size_t read_at(uint64_t offset, uint8_t* dst, size_t size) override {
    *reads_ += offset >= kContainerHeaderSize;
    return file_->read_at(offset, dst, size);
  }
  bool can_seek() const override { return true; }
  int64_t size() const override { return file_->size(); }
  const FileIdentity* identity() const override { return file_->identity(); }

 private:
  std::unique_ptr<RecordSource> file_;
  unsigned* reads_;
};

struct Decoded {
  std::vector<int16_t> samples;
  std::vector<uint32_t> damaged;
  unsigned open_reads = 0;
  uint32_t placed = 0;
};
Decoded decode_path(const std::filesystem::path& p) {
  Decoded d;
  SeekableSettings settings;
  settings.report = [&d](uint32_t block, uint32_t) { d.damaged.push_back(block); };
  SeekableDecoder decoder(std::make_unique<CountedFile>(p, &d.open_reads), settings);
  const unsigned after_open = d.open_reads;
  d.placed = decoder.blocks_placed();
  d.samples.resize(2 * decoder.pairs());
  size_t got = 0;
  decoder.read(d.samples.data(), decoder.pairs(), got);
  EXPECT_EQ(got, decoder.pairs());
  d.open_reads = after_open;
  return d;
}

std::vector<int16_t> wav_samples() {
  std::vector<int16_t> s(kDataSize / 2);
  std::memcpy(s.data(), wav().data() + 44, kDataSize);
  return s;
}

// Opened again: few reads, the same samples; a damaged file's block told again, in its place.
TEST_F(ProcessCacheEager, ReopenedFilesReadTheSameAndDamageKeepsItsPlace) {
  const auto path = temp_path("reopen");
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    test::write_file(path, damaged ? damaged_image() : image());
    const Decoded first = decode_path(path);
    const Decoded again = decode_path(path);
    EXPECT_GE(first.open_reads, 4u);  // every length field (the first may come with the header)
    EXPECT_EQ(again.open_reads, 2u);  // the two it checks
    EXPECT_EQ(again.samples, first.samples);
    EXPECT_EQ(again.damaged, first.damaged);
    EXPECT_EQ(again.placed, first.placed);
    EXPECT_EQ(first.damaged, damaged ? std::vector<uint32_t>{2} : std::vector<uint32_t>{});
    if (!damaged) {
      EXPECT_EQ(first.samples, wav_samples());
    }
  }
  std::filesystem::remove(path);
}

// The file rewritten in place with bytes of the same size, its mtime set back as it was: its
// ctime moved, so it is walked again and its damage told (a stale plan would place block 2 as
// the intact file had it, and read it as sound). A different file of the same size likewise.
TEST_F(ProcessCacheEager, FilesRewrittenInPlaceOrOthersOfTheSameSizeAreWalkedAgain) {
  const auto path = temp_path("rewritten");
  test::write_file(path, image());
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(decode_path(path).damaged.empty());
  ASSERT_EQ(decode_path(path).open_reads, 2u);  // kept

  const Bytes damaged = damaged_image();
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, damaged.data(), damaged.size(), 0), static_cast<ssize_t>(damaged.size()));
  ::close(fd);
  // The mtime back; the ctime must be another than the one kept (a coarse clock may not have
  // ticked yet since the first write: touched until it has).
  const timespec times[2] = {before.st_atim, before.st_mtim};
  struct stat after {};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
  } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
           after.st_ctim.tv_nsec == before.st_ctim.tv_nsec &&
           std::chrono::steady_clock::now() < give_up);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_EQ(after.st_ino, before.st_ino);

  const Decoded rewritten = decode_path(path);
  EXPECT_GE(rewritten.open_reads, 4u);
  EXPECT_EQ(rewritten.damaged, std::vector<uint32_t>{2});

  // Another file, the same size, the intact bytes: its own plan, not the damaged one's.
  const auto other = temp_path("other");
  test::write_file(other, image());
  const Decoded o = decode_path(other);
  EXPECT_GE(o.open_reads, 4u);
  EXPECT_TRUE(o.damaged.empty());
  EXPECT_EQ(o.samples, wav_samples());
  std::filesystem::remove(path);
  std::filesystem::remove(other);
}

#if defined(__has_feature)
#define ORLEX_CLANG_TSAN __has_feature(thread_sanitizer)
#else
#define ORLEX_CLANG_TSAN 0
#endif

// A child forked while another thread holds the cache's lock (a data loader's worker opening a
// file) gets the lock free and the plans kept before: its open reads only the two length fields.
// Here the fork waits for the lock: held by the thread until a moment after the fork began.
TEST_F(ProcessCacheEager, AForkedChildFindsThePlansAndTheLockFree) {
#if !defined(__SANITIZE_THREAD__) && !ORLEX_CLANG_TSAN  // TSan and fork beside a running thread
  const auto path = temp_path("forked");
  test::write_file(path, image());
  ASSERT_GE(decode_path(path).open_reads, 4u);
  std::atomic<bool> held{false};
  std::thread holder([&held] {
    process_plans().lock();
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    process_plans().unlock();
  });
  while (!held) std::this_thread::yield();
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);  // a lock left held would hang the open
    const Decoded d = decode_path(path);
    _exit(d.open_reads == 2 && d.damaged.empty() ? 0 : 1);
  }
  holder.join();
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::filesystem::remove(path);
#endif
}

// A file written within the margin is walked at every open and not kept: the real file's times,
// as fstat gives them. (A margin of an hour, so that no stall of a loaded machine between the
// write and the opens could pass it.)
TEST(ProcessCache, FilesJustWrittenAreNotKept) {
  const auto path = temp_path("fresh");
  test::write_file(path, image());
  PlanCacheLimits limits;
  limits.margin_ns = 3600 * kSecond;
  process_plans().set_limits(limits);
  const size_t kept = process_plans().entries();
  const Decoded first = decode_path(path);
  EXPECT_EQ(decode_path(path).open_reads, first.open_reads);
  EXPECT_EQ(process_plans().entries(), kept);
  process_plans().set_limits({});
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace orlex
