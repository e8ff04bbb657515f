// The host's read and seek callbacks as a source of the seekable decoder.
// SPDX-License-Identifier: MIT
#include "api/record_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "api/host_stream.h"
#include "common/io/status.h"

namespace orlex::api {
namespace {

// Serves reads at an offset by tracking where the host's stream stands and moving it only when a
// read asks for another place. With a seek callback the move is a seek; without one, bytes are
// read and dropped, so offsets can't go back.
class HostSource final : public RecordSource {
 public:
  HostSource(orlex_read_fn read, orlex_seek_fn seek, void* context)
      : read_(read), seek_(seek), context_(context), reader_(read, context) {
    if (!seek_) return;
    const long long end = seek_(context_, 0, SEEK_END);
    // Back to the start, so that the stream agrees with position_, which begins at 0.
    if (end < 0 || seek_(context_, 0, SEEK_SET) != 0) throw FileFailure(ORLEX_SEEK_FAILED);
    size_ = end;
  }
  size_t read_at(uint64_t offset, uint8_t* dst, size_t size) override {
    if (offset != position_) move_to(offset);
    const size_t got = reader_.read_some(dst, size);
    position_ += got;
    return got;
  }
  bool can_seek() const override { return seek_ != nullptr; }
  int64_t size() const override { return size_; }

 private:
  void move_to(uint64_t offset) {
    if (seek_) {
      if (seek_(context_, static_cast<long long>(offset), SEEK_SET) !=
          static_cast<long long>(offset))
        throw FileFailure(ORLEX_SEEK_FAILED);
      position_ = offset;
      reader_ = HostReader(read_, context_);  // past the end no more
      return;
    }
    if (offset < position_) throw FileFailure(ORLEX_SEEK_FAILED);
    uint8_t drop[4096];
    while (position_ < offset) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof drop, offset - position_));
      const uint64_t before = position_;
      // Asking for the current position keeps read_at from calling move_to again. From 0 to 10000,
      // full reads take 4096, 4096 and 1808 bytes.
      read_at(position_, drop, want);
      // No byte gained: stop rather than loop forever, leaving position_ short of offset.
      if (position_ == before) break;
    }
  }

  orlex_read_fn read_;
  orlex_seek_fn seek_;
  void* context_;
  uint64_t position_ = 0;
  // Stays -1 without a seek callback.
  int64_t size_ = -1;
  HostReader reader_;
};

}  // namespace

std::unique_ptr<RecordSource> make_host_source(orlex_read_fn read, orlex_seek_fn seek,
                                               void* context) {
  return std::make_unique<HostSource>(read, seek, context);
}

}  // namespace orlex::api
