// Inspection: the container header read as the decoder reads it, then a walk over the record
// length fields, each checked before it is followed.
// SPDX-License-Identifier: MIT
#include "api/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/io/status.h"
#include "decoder/audio_facts.h"
#include "decoder/container_reader.h"
#include "decoder/record_reader.h"

namespace orlex::api {
namespace {

// Bytes at any offset of an input of known size.
class Source {
 public:
  virtual ~Source() = default;
  // Reads size bytes at offset, or fewer only where the input ends.
  virtual size_t read_at(uint64_t offset, uint8_t* dst, size_t size) const = 0;
  virtual uint64_t size() const = 0;
};

// Borrows the bytes: data_ must stay valid for as long as the source is used.
class MemorySource final : public Source {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t read_at(uint64_t offset, uint8_t* dst, size_t size) const override {
    // This test comes first so that size_ - offset below can't wrap. With 100 bytes held, a read
    // of 20 at offset 90 gives 10, and one at offset 100 gives 0.
    if (offset >= size_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
    std::memcpy(dst, data_ + offset, n);
    return n;
  }
  uint64_t size() const override { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Borrows the descriptor, which inspect_file opens and closes. size_ is the size given at
// construction, so a file that shrinks later shows up as a short read.
class FileSource final : public Source {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  size_t read_at(uint64_t offset, uint8_t* dst, size_t size) const override {
    size_t got = 0;
    while (got < size) {
      // pread may return less than asked before the end, hence the loop. It takes its own offset
      // and leaves the descriptor's position alone, so reads may come in any order.
      const ssize_t r = ::pread(fd_, dst + got, size - got, static_cast<off_t>(offset + got));
      if (r == 0) break;
      if (r < 0) {
        // A signal interrupted the call before any byte came; the same read is tried again.
        if (errno == EINTR) continue;
        throw FileFailure(ORLEX_CONTAINER_COULD_NOT_READ);
      }
      got += static_cast<size_t>(r);
    }
    return got;
  }
  uint64_t size() const override { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

// The source front to back from offset 0, for the header reader.
class SourceReader final : public Reader {
 public:
  explicit SourceReader(const Source& source) : source_(source) {}
  size_t read_some(uint8_t* dst, size_t size) override {
    const size_t got = source_.read_at(position_, dst, size);
    // Advances by what really came, so after the header is read position() is the offset just
    // behind it.
    position_ += got;
    return got;
  }
  uint64_t position() const override { return position_; }

 private:
  const Source& source_;
  uint64_t position_ = 0;
};

// A text into a field of orlex_info: cut at its size, NUL-terminated.
template <size_t N>
void copy_text(const std::string& text, char (&field)[N]) {
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The shared path of both entry points. Clearing info first means a refused header leaves only
// file_size set, and fields skipped further down read as zero.
orlex_status inspect(const Source& source, orlex_info& info) {
  info = orlex_info{};
  info.file_size = source.size();
  SourceReader reader(source);
  HeaderRecord header;
  try {
    read_container_header(reader, header);
  } catch (const FileFailure& failure) {
    return failure.status();
  }
  info.mode = static_cast<int>(header.mode);
  info.channels = header.channel_count;
  info.sample_rate = header.sample_rate;
  info.bits_per_sample = header.bits_per_sample;
  info.data_size = header.data_size;
  info.extra_chunk_size = static_cast<uint32_t>(header.extra_chunk.size());
  // The first factor is widened so the product is computed in 64 bits. Two channels of 2 bytes at
  // 44100 Hz make 176400, so a data size of 352800 lasts 2.0 seconds.
  const uint64_t bytes_per_second =
      uint64_t{header.sample_rate} * header.channel_count * header.bytes_per_sample();
  info.duration_seconds =
      bytes_per_second ? static_cast<double>(header.data_size) / bytes_per_second : 0.0;
  // Must be taken after the header has been read through this reader; the walk and the digest both
  // start from it.
  const uint64_t first_record = reader.position();
  const ReadAt read_at = [&source](uint64_t offset, uint8_t* dst, size_t size) {
    return source.read_at(offset, dst, size);
  };
  const RecordWalk walk = walk_records(header, first_record, source.size(), read_at);
  info.blocks = walk.blocks;
  info.blocks_present = walk.present;
  info.min_record = walk.min_record;
  info.max_record = walk.max_record;
  info.total_records = walk.total_records;
  info.damaged_length = walk.damaged ? 1 : 0;
  info.damaged_at_block = walk.damaged_at;
  // Only when every block was found does the end of the records mark where trailing bytes begin:
  // 1000 bytes with records ending at 987 leave 13. Otherwise the field stays 0.
  if (walk.present == walk.blocks) info.trailing_size = source.size() - walk.end_of_records;
  // Without a digest the known flag stays 0, which tells an absent digest from one that is all
  // zeros.
  if (const auto digest = audio_digest(header, first_record, walk, read_at)) {
    info.audio_digest = *digest;
    info.audio_digest_known = 1;
  }
  const InfoTags tags = read_info_tags(header.extra_chunk);
  copy_text(tags.title, info.title);
  copy_text(tags.artist, info.artist);
  copy_text(tags.album, info.album);
  copy_text(tags.date, info.date);
  copy_text(tags.comment, info.comment);
  copy_text(tags.software, info.software);
  return ORLEX_OK;
}

}  // namespace

orlex_status inspect_buffer(const uint8_t* orlex, size_t size, orlex_info& info) {
  return inspect(MemorySource(orlex, size), info);
}

orlex_status inspect_file(const char* path, orlex_info& info) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ORLEX_CONTAINER_COULD_NOT_READ;
  struct stat st {};
  // Stays the answer when fstat fails or the path isn't a regular file, such as a directory; info
  // is then left untouched.
  orlex_status status = ORLEX_CONTAINER_COULD_NOT_READ;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    try {
      // A read failure in the header comes back as a status, but one in the later walk or digest
      // is thrown, so the descriptor is closed on both ways out.
      status = inspect(FileSource(fd, static_cast<uint64_t>(st.st_size)), info);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  ::close(fd);
  return status;
}

}  // namespace orlex::api
