// Checked file reads and writes, and outputs that are renamed into place when complete.
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace orlex {

size_t read_fully(Reader& in, uint8_t* dst, size_t size) {
  size_t got = 0;
  while (got < size) {
    const size_t r = in.read_some(dst + got, size - got);
    if (r == 0) break;
    got += r;
  }
  return got;
}

void copy_rest(Reader& in, Writer& out) {
  std::vector<uint8_t> buffer(1 << 20);
  while (const size_t got = in.read_some(buffer.data(), buffer.size()))
    out.write(buffer.data(), got);
}

// ---- input file ----

bool InputFile::open(const std::string& path, orlex_status read_error) {
  read_error_ = read_error;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  regular_ = S_ISREG(st.st_mode);
  size_ = st.st_size;
  return true;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t InputFile::read_some(uint8_t* dst, size_t size) {
  for (;;) {
    const ssize_t r = ::read(fd_, dst, size);
    if (r >= 0) {
      position_ += r;
      return static_cast<size_t>(r);
    }
    if (errno != EINTR) throw FileFailure(read_error_);
  }
}

int64_t InputFile::remaining() const {
  return regular_ ? size_ - position_ : -1;
}

// ---- memory streams ----

size_t MemoryReader::read_some(uint8_t* dst, size_t size) {
  const size_t n = std::min(size, size_ - position_);
  if (n) std::memcpy(dst, data_ + position_, n);
  position_ += n;
  return n;
}

void MemoryWriter::write(const uint8_t* src, size_t size) {
  if (size > limit_ - bytes.size()) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN);
  bytes.insert(bytes.end(), src, src + size);
}

// ---- existence test ----

bool path_exists(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw FileFailure(ORLEX_OUTPUT_UNKNOWN);
}

// ---- temporary outputs and interruption ----

namespace {

// The temporary file being written, for the signal handler to remove. Only the
// main thread creates and renames outputs, one at a time.
char g_temp_path[PATH_MAX + 64];
std::atomic<bool> g_temp_active{false};

// The signals that end a program by default while a temporary file may be open.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_temp_and_exit(int sig) {
  if (g_temp_active.load()) unlink(g_temp_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void remove_temporary_output_on_signals() {
  for (int sig : kEndingSignals) {
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_exit;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  // A file-size limit then fails the write, which is reported like a full disk,
  // instead of ending the process; so does a pipe whose reader has gone (an output
  // FIFO), and a standard output that nobody reads any more loses its lines while
  // the conversion goes on.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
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
