// Outputs written to a temporary file in their folder and renamed into place when complete.
// SPDX-License-Identifier: MIT
#include "common/io/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/io/status.h"

namespace orlex {

bool path_exists(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw FileFailure(ORLEX_OUTPUT_UNKNOWN, errno);
}

bool output_exists(const std::string& path) {
  if (!path_exists(path)) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return true;  // a dangling link
  return !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode));
}

namespace {

// The temporary files being written, for the signal handler to remove; recorded only in
// programs, which write a few outputs at a time (the files of a batch that overlap).
struct TrackedTemp {
  std::atomic<int> state{0};  // kFree, kClaimed (its path being set), kActive
  char path[PATH_MAX + 64]{};
  size_t folder_length = 0;  // a staged output: its private folder is path[0, folder_length)
};
enum : int { kFree, kClaimed, kActive };
// Zeros at load time: a constructor run at start-up would touch the 266 KiB of every
// entry in every process, however short its work.
constinit TrackedTemp g_temps[kMaxTrackedOutputs];
std::atomic<bool> g_tracking{false};
// Threads between creating a temporary file and recording it, and whether the process is
// ending: the signal handler waits for the first to record what they created, and once it
// has begun, no thread creates another.
std::atomic<int> g_creating{0};
std::atomic<bool> g_ending{false};

// A free entry, claimed; nullptr when every one is taken.
TrackedTemp* claim_tracked_temp() {
  for (TrackedTemp& t : g_temps) {
    int expected = kFree;
    if (t.state.compare_exchange_strong(expected, kClaimed)) return &t;
  }
  return nullptr;
}

}  // namespace

void track_unfinished_outputs() {
  g_tracking.store(true);
}

void remove_unfinished_output() {
  g_ending.store(true);
  // Another thread may have just created its temporary file and not yet recorded it
  // (its own signals are blocked meanwhile): wait for it, at most about two seconds.
  for (int i = 0; i < 2000 && g_creating.load() != 0; ++i) {
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  // Files first: a temporary file may stand in a staged output's folder.
  for (TrackedTemp& t : g_temps)
    if (t.state.load() == kActive) unlink(t.path);
  for (TrackedTemp& t : g_temps)
    if (t.state.load() == kActive && t.folder_length) {
      t.path[t.folder_length] = '\0';
      rmdir(t.path);
    }
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// Six random letters and digits for a temporary name.
void fill_random_suffix(char* at) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t random[6];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No entropy yet (early boot): the clock and the address of a local differ enough,
    // and O_EXCL makes a clash a retry, never a shared file.
    uint64_t x = static_cast<uint64_t>(clock()) ^ reinterpret_cast<uintptr_t>(&x) ^
                 (static_cast<uint64_t>(getpid()) << 32);
    for (uint8_t& r : random) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      r = static_cast<uint8_t>(x >> 56);
    }
  }
  for (int i = 0; i < 6; ++i) at[i] = kLetters[random[i] % 62];
}

// Creates `temp` (its last six characters replaced by random ones) as a new file
// that nobody else has open, readable by its owner only: its final mode is set at finish(),
// so that nobody reads a private input's audio while it is written.
int create_temporary(std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fill_random_suffix(temp.data() + temp.size() - 6);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Renames `from` to `to` unless something stands at `to`: false (EEXIST) then.
bool rename_without_replacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without the flag: a hard link fails on an existing name too.
  if (link(from, to) == 0) {
    unlink(from);
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
  // Nor hard links (a FAT stick): a last look, then a plain rename.
  struct stat st {};
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from, to) == 0;
}

// The mode a new file gets from open(..., 0666): the umask, read without changing it (from
// /proc; 022 where that cannot be read, the common default).
mode_t new_file_mode() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
        break;
      }
    std::fclose(f);
  }
  return 0666 & ~mask;
}

// Whether all `size` bytes at `p` are zero.
bool all_zero(const uint8_t* p, size_t size) {
  return size == 0 || (p[0] == 0 && std::memcmp(p, p + 1, size - 1) == 0);
}

// Syncs the folder at `path` (a rename or unlink in it made durable).
void sync_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
  const int failed = fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  // A file system that cannot sync a folder (EINVAL) has nothing more to make durable.
  if (failed && failed != EINVAL) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, failed);
}

// Makes a temporary file or folder with `make` (false: not made, errno telling why) with the
// ending signals blocked, and in a program records `path` (as it stands once made; a staged
// output's folder is its first `folder_length` characters) for remove_unfinished_output(),
// giving the entry in `tracked`. Throws FileFailure (ORLEX_OUTPUT_NOT_CREATED) when nothing was
// made.
template <typename Make>
void make_tracked(Make make, const std::string& path, size_t folder_length, void*& tracked) {
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kEndingSignals) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // The signal may also reach another thread, whose handler then waits for this one to
  // record its file; once the process is ending, no temporary file is begun.
  const bool tracking = g_tracking.load();
  if (tracking) g_creating.fetch_add(1);
  const auto leave = [&] {
    if (tracking) g_creating.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  };
  if (tracking && g_ending.load()) {
    leave();
    throw FileFailure(ORLEX_OUTPUT_NOT_CREATED, EINTR);
  }
  TrackedTemp* const entry = tracking ? claim_tracked_temp() : nullptr;
  if (tracking && !entry) {  // more outputs at once than a program writes
    leave();
    throw FileFailure(ORLEX_OUTPUT_NOT_CREATED, EMFILE);
  }
  const bool made = make();
  const int error = errno;
  if (made && entry) {
    std::memcpy(entry->path, path.c_str(), path.size() + 1);
    entry->folder_length = folder_length;
    entry->state.store(kActive);
    tracked = entry;
  } else if (entry) {
    entry->state.store(kFree);
  }
  leave();
  if (!made) throw FileFailure(ORLEX_OUTPUT_NOT_CREATED, error);
}

constexpr size_t kWriteBufferSize = 1 << 20;
constexpr size_t kDirectWriteSize = 64 << 10;

}  // namespace

OutputFile::OutputFile(const std::string& path, bool replace_existing) : final_path_(path) {
  struct stat st {};
  // Someone else's file at the path of a new output: a dangling link counts too.
  if (!replace_existing && output_exists(path)) throw FileFailure(ORLEX_OUTPUT_APPEARED);
  const bool exists = stat(path.c_str(), &st) == 0;  // follows a link to what it names
  if (exists && S_ISDIR(st.st_mode)) throw FileFailure(ORLEX_OUTPUT_NOT_CREATED, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw FileFailure(ORLEX_OUTPUT_NOT_CREATED, errno);
    return;
  }
  final_path_ = replacement_target(path, replaces_);
  const size_t slash = final_path_.rfind('/');
  std::string name = final_path_.substr(slash == std::string::npos ? 0 : slash + 1);
  // The temporary name is the output's, hidden and suffixed, cut so that it stays a
  // name the folder can hold however long the output's is.
  constexpr size_t kNameMax = 255;
  constexpr size_t kDecoration = 1 + 11;  // "." before, ".tmp-XXXXXX" after
  if (name.size() > kNameMax - kDecoration) name.resize(kNameMax - kDecoration);
  std::string temp = folder_of(final_path_) + "/." + name + ".tmp-XXXXXX";
  if (temp.size() >= sizeof g_temps[0].path)
    throw FileFailure(ORLEX_OUTPUT_NOT_CREATED, ENAMETOOLONG);
  void* tracked = nullptr;
  make_tracked(
      [&] {
        fd_ = create_temporary(temp);
        return fd_ >= 0;
      },
      temp, 0, tracked);
  temp_path_ = temp;
  tracked_ = tracked;

  // A replaced file keeps its permission bits unless finish() is given others; a new one gets
  // those of any new file. Either is set at finish(), after the last byte.
  final_mode_ = exists ? st.st_mode & 07777 : new_file_mode();
  buffer_.reserve(kWriteBufferSize);
}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::discard() {
  const int saved = errno;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    untrack();
    temp_path_.clear();
  }
  errno = saved;
}

namespace {

void write_all(int fd, const uint8_t* src, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, src + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
    if (w == 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, ENOSPC);
    done += static_cast<size_t>(w);
  }
}

}  // namespace

void OutputFile::flush() {
  write_all(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
}

void OutputFile::rewrite_start(const uint8_t* src, size_t size) {
  if (fd_ < 0 || temp_path_.empty()) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, EBADF);
  flush();
  for (size_t done = 0; done < size;) {
    const ssize_t w = ::pwrite(fd_, src + done, size - done, static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, w < 0 ? errno : EIO);
    done += static_cast<size_t>(w);
  }
}

void OutputFile::write(const uint8_t* src, size_t size) {
  if (fd_ < 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, EBADF);
  // Small pieces (headers, short records) are gathered; large ones, block records
  // and PCM, go straight to the file without a copy.
  if (size >= kDirectWriteSize || buffer_.size() + size > kWriteBufferSize) {
    flush();
    // A zero-filled block (a damaged one, or silence) becomes a hole: a hostile file that
    // claims gigabytes it does not hold costs no disk.
    if (size >= kDirectWriteSize && !temp_path_.empty() && all_zero(src, size))
      return write_zeros(size);
    if (size >= kDirectWriteSize) return write_all(fd_, src, size);
  }
  buffer_.insert(buffer_.end(), src, src + size);
}

void OutputFile::write_zeros(uint64_t size) {
  if (temp_path_.empty() || size == 0) return Writer::write_zeros(size);
  flush();
  const off_t end = lseek(fd_, 0, SEEK_CUR);
  if (end < 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
  const off_t new_end = end + static_cast<off_t>(size);
  if (ftruncate(fd_, new_end) != 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
  if (lseek(fd_, new_end, SEEK_SET) < 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
}

void OutputFile::finish(const struct stat* like) {
  flush();
  if (!temp_path_.empty()) {
    // After the last write, which would set the modification time again.
    fchmod(fd_, like ? like->st_mode & 0777 : final_mode_);
    if (like) {
      const struct timespec times[2] = {like->st_atim, like->st_mtim};
      futimens(fd_, times);
    }
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
  if (temp_path_.empty()) return;
  move_into_place(temp_path_, final_path_, replaces_);
  untrack();
  temp_path_.clear();
}

std::string replacement_target(const std::string& path, bool& replaces) {
  struct stat st {};
  replaces = lstat(path.c_str(), &st) == 0;  // a dangling link is replaced too
  if (!replaces || !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) != 0) return path;
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

void move_into_place(const std::string& from, const std::string& to, bool replace) {
  if (replace) {
    if (rename(from.c_str(), to.c_str()) != 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
  } else if (!rename_without_replacing(from.c_str(), to.c_str())) {
    if (errno == EEXIST) throw FileFailure(ORLEX_OUTPUT_APPEARED);
    throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
  }
}

void sync_path(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
  const int failed = fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  if (failed) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, failed);
}

void sync_folder_of(const std::string& path) {
  sync_folder(folder_of(path));
}

StagedOutput::StagedOutput(const std::string& path) : path_(path) {
  // Beside what the output will replace (a link's target), so that the rename stays within
  // one file system.
  bool stands = false;
  const std::string target = replacement_target(path, stands);
  const size_t slash = target.rfind('/');
  std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || name == "." || name == "..")
    throw FileFailure(ORLEX_OUTPUT_NOT_CREATED, EISDIR);
  constexpr size_t kNameMax = 255;
  constexpr size_t kDecoration = 1 + 14;  // "." before, ".staged-XXXXXX" after
  std::string folder_name =
      name.size() > kNameMax - kDecoration ? name.substr(0, kNameMax - kDecoration) : name;
  std::string folder = folder_of(target) + "/." + folder_name + ".staged-XXXXXX";
  if (folder.size() + 1 + name.size() >= sizeof g_temps[0].path)
    throw FileFailure(ORLEX_OUTPUT_NOT_CREATED, ENAMETOOLONG);
  std::string recorded;  // the staged file's path, once its folder's name is drawn
  make_tracked(
      [&] {
        for (int attempt = 0; attempt < 100; ++attempt) {
          fill_random_suffix(folder.data() + folder.size() - 6);
          recorded = folder + "/" + name;
          if (mkdir(folder.c_str(), 0700) == 0) return true;  // nobody else opens what is in it
          if (errno != EEXIST) return false;
        }
        return false;
      },
      recorded, folder.size(), tracked_);
  folder_ = folder;
  staged_ = recorded;
}

StagedOutput::~StagedOutput() {
  const int saved = errno;
  if (!folder_.empty()) {
    unlink(staged_.c_str());
    rmdir(folder_.c_str());
  }
  if (tracked_) {
    auto* t = static_cast<TrackedTemp*>(tracked_);
    t->folder_length = 0;
    t->state.store(kFree);
  }
  errno = saved;
}

struct stat StagedOutput::commit(bool replace, bool durable,
                                 const std::function<void(const struct stat*)>& check) {
  struct stat made {};
  if (lstat(staged_.c_str(), &made) != 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
  if (!S_ISREG(made.st_mode)) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, EINVAL);
  if (durable) sync_path(staged_);
  bool stands = false;
  const std::string target = replacement_target(path_, stands);
  if (stands && !replace) throw FileFailure(ORLEX_OUTPUT_APPEARED);
  if (check) {
    struct stat there {};
    check(stat(target.c_str(), &there) == 0 ? &there : nullptr);
  }
  move_into_place(staged_, target, stands && replace);
  rmdir(folder_.c_str());
  folder_.clear();
  if (durable) sync_folder_of(target);
  return made;
}

void OutputFile::untrack() {
  if (tracked_) static_cast<TrackedTemp*>(tracked_)->state.store(kFree);
  tracked_ = nullptr;
}

void OutputFile::decide_replacing(bool replace) {
  if (!temp_path_.empty()) replaces_ = replace;
}

}  // namespace orlex
