// Outputs written to a temporary file in their folder and renamed into place when complete.
#include "common/io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/io/status.h"

namespace orlex {

bool path_exists(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw FileFailure(ORLEX_OUTPUT_UNKNOWN);
}

namespace {

// The temporary file being written, for the signal handler to remove. Only the
// main thread creates and renames outputs, one at a time.
char g_temp_path[PATH_MAX + 64];
std::atomic<bool> g_temp_active{false};

}  // namespace

void remove_unfinished_output() {
  if (g_temp_active.load()) unlink(g_temp_path);
}

namespace {

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr size_t kWriteBufferSize = 1 << 20;
constexpr size_t kDirectWriteSize = 64 << 10;

}  // namespace

OutputFile::OutputFile(const std::string& path) : final_path_(path) {
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;  // follows a link to what it names
  if (exists && S_ISDIR(st.st_mode)) throw FileFailure(ORLEX_OUTPUT_NOT_CREATED);
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw FileFailure(ORLEX_OUTPUT_NOT_CREATED);
    return;
  }
  // A link is replaced at what it names, so the link itself stays.
  if (exists) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) final_path_ = resolved;
  }
  const size_t slash = final_path_.rfind('/');
  std::string name = final_path_.substr(slash == std::string::npos ? 0 : slash + 1);
  // The temporary name is the output's, hidden and suffixed, cut so that it stays a
  // name the folder can hold however long the output's is.
  constexpr size_t kNameMax = 255;
  constexpr size_t kDecoration = 1 + 11;  // "." before, ".tmp-XXXXXX" after
  if (name.size() > kNameMax - kDecoration) name.resize(kNameMax - kDecoration);
  std::string temp = folder_of(final_path_) + "/." + name + ".tmp-XXXXXX";
  if (temp.size() >= sizeof g_temp_path) throw FileFailure(ORLEX_OUTPUT_NOT_CREATED);
  // Block the signals while the name is registered, so that no temporary file escapes.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kEndingSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  fd_ = mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ >= 0) {
    std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
    g_temp_active.store(true);
    temp_path_ = temp;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd_ < 0) throw FileFailure(ORLEX_OUTPUT_NOT_CREATED);
  // mkstemp makes the file private; give it the mode a newly created file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, exists ? (st.st_mode & 07777) : (0666 & ~mask));
  buffer_.reserve(kWriteBufferSize);
}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    g_temp_active.store(false);
    temp_path_.clear();
  }
}

namespace {

void write_all(int fd, const uint8_t* src, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, src + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN);
    done += static_cast<size_t>(w);
  }
}

}  // namespace

void OutputFile::flush() {
  write_all(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
}

void OutputFile::write(const uint8_t* src, size_t size) {
  if (fd_ < 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN);
  // Small pieces (headers, short records) are gathered; large ones, block records
  // and PCM, go straight to the file without a copy.
  if (size >= kDirectWriteSize || buffer_.size() + size > kWriteBufferSize) {
    flush();
    if (size >= kDirectWriteSize) return write_all(fd_, src, size);
  }
  buffer_.insert(buffer_.end(), src, src + size);
}

void OutputFile::finish() {
  flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN);
  if (temp_path_.empty()) return;
  if (rename(temp_path_.c_str(), final_path_.c_str()) != 0)
    throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN);
  g_temp_active.store(false);
  temp_path_.clear();
}

}  // namespace orlex
