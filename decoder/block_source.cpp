// Where the seekable decoder reads a container: a file by offset.
// SPDX-License-Identifier: MIT
#include "decoder/block_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/io/status.h"

namespace orlex {
namespace {

// Serves reads at any offset from a regular file. open_file_source opens the path, reads the
// clock, then takes the file's state from fstat and hands both descriptor and identity to a
// FileSource, which closes the descriptor when destroyed. read_at changes no member, and size()
// keeps reporting the length seen at opening.
class FileSource final : public RecordSource {
 public:
  FileSource(int fd, const FileIdentity& identity)
      : fd_(fd), size_(static_cast<uint64_t>(identity.size)), identity_(identity) {}
  ~FileSource() override { ::close(fd_); }
  size_t read_at(uint64_t offset, uint8_t* dst, size_t size) override {
    size_t got = 0;
    // One pread may return fewer bytes than asked, so the loop goes on until the request is filled
    // or the file ends.
    while (got < size) {
      const ssize_t r = ::pread(fd_, dst + got, size - got, static_cast<off_t>(offset + got));
      // A signal that interrupts pread is no read error; the same range is asked for again.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw FileFailure(ORLEX_READ_FAILED);
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }
  bool can_seek() const override { return true; }
  bool reads_concurrently() const override { return true; }  // pread moves no file position
  int64_t size() const override { return static_cast<int64_t>(size_); }
  const FileIdentity* identity() const override { return &identity_; }

 private:
  int fd_;
  uint64_t size_;
  FileIdentity identity_;
};

int64_t nanoseconds(const timespec& t) {
  // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

std::unique_ptr<RecordSource> open_file_source(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct stat st {};
  // Tests the open descriptor, not the path, so the file checked is the one that will be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<int64_t>(st.st_size);
  identity.modified_ns = nanoseconds(st.st_mtim);
  identity.changed_ns = nanoseconds(st.st_ctim);
  identity.opened_ns = nanoseconds(now);
  return std::make_unique<FileSource>(fd, identity);
}

}  // namespace orlex
