// The encoder's per-file sequence.
// SPDX-License-Identifier: MIT
#include "encoder/encode_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/io/input_file.h"
#include "common/io/output_file.h"
#include "common/io/output_safety.h"
#include "common/io/status.h"
#include "encoder/container_writer.h"
#include "encoder/encode_payload.h"

namespace orlex {

namespace {

// The bytes a reader took ahead of the stream, then the stream. Without them, the stream
// itself (reads at an offset included).
class PrefixedReader final : public Reader {
 public:
  PrefixedReader(const std::vector<uint8_t>& prefix, Reader& rest) : prefix_(prefix), rest_(rest) {}
  size_t read_some(uint8_t* dst, size_t size) override {
    if (at_ < prefix_.size()) {
      const size_t n = std::min(size, prefix_.size() - at_);
      std::memcpy(dst, prefix_.data() + at_, n);
      at_ += n;
      return n;
    }
    return rest_.read_some(dst, size);
  }
  int64_t remaining() const override {
    const int64_t rest = rest_.remaining();
    return rest < 0 ? rest : rest + static_cast<int64_t>(prefix_.size() - at_);
  }
  bool can_read_at() const override { return prefix_.empty() && rest_.can_read_at(); }
  bool reads_at_from_any_thread() const override {
    return prefix_.empty() && rest_.reads_at_from_any_thread();
  }
  uint64_t position() const override { return rest_.position(); }
  size_t read_at(uint64_t position, uint8_t* dst, size_t size) override {
    return rest_.read_at(position, dst, size);
  }
  size_t skip(size_t size) override {
    return at_ < prefix_.size() ? Reader::skip(size) : rest_.skip(size);
  }

 private:
  const std::vector<uint8_t>& prefix_;
  Reader& rest_;
  size_t at_ = 0;
};

// Counts what passes to another writer.
class CountingWriter final : public Writer {
 public:
  explicit CountingWriter(Writer& out) : out_(out) {}
  void write(const uint8_t* src, size_t size) override {
    out_.write(src, size);
    bytes += size;
  }
  uint64_t bytes = 0;

 private:
  Writer& out_;
};

// A file without a name in `folder`, gone when closed (or when the process ends): the
// block stream of a plain header whose sizes are known only at the end.
class Spool final : public Writer {
 public:
  explicit Spool(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {  // a file system without unnamed files: a named one, unlinked at once
      std::string name = folder + "/.orlex-spool-XXXXXX";
      fd_ = mkostemp(name.data(), O_CLOEXEC);
      if (fd_ >= 0) unlink(name.c_str());
    }
    if (fd_ < 0) throw FileFailure(ORLEX_OUTPUT_NOT_CREATED, errno);
  }
  ~Spool() override { ::close(fd_); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  void write(const uint8_t* src, size_t size) override {
    while (size > 0) {
      const ssize_t w = ::write(fd_, src, size);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, w < 0 ? errno : ENOSPC);
      src += w;
      size -= static_cast<size_t>(w);
    }
  }
  // Everything written, from the start, to `out`.
  void copy_to(Writer& out) {
    constexpr size_t kSize = 1 << 20;
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSize]);
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_, buffer.get(), kSize, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN, errno);
      if (got == 0) return;
      out.write(buffer.get(), static_cast<size_t>(got));
      at += got;
    }
  }

 private:
  int fd_ = -1;
};

std::string temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// Whether the plain header's sizes wait for the end of the input.
bool sizes_wait(const WavIntake& intake) {
  return intake.plain && (!intake.data_size_known || intake.after_data < 0);
}

// The payload and what follows it: the pad byte of odd data (the input's, or one made for
// a plain header), the chunks a plain header moves behind the data, the input's trailing
// bytes. Sets the plain header's sizes to what was written.
void write_body(HeaderRecord& header, const WavIntake& intake, Reader& in, Writer& out,
                uint16_t threads, int level) {
  if (intake.data_size_known) {
    encode_payload(header, threads, in, out, level);
  } else {
    header.data_size = encode_payload_to_end(header.mode, threads, in, out, level);
  }
  CountingWriter after(out);
  if (intake.plain && (header.data_size & 1)) {
    uint8_t pad = 0;
    read_fully(in, &pad, 1);
    after.write(&pad, 1);
  }
  if (!intake.moved.empty()) after.write(intake.moved.data(), intake.moved.size());
  copy_rest(in, after);
  if (intake.plain) header.riff_size = plain_riff_size(header, header.data_size, after.bytes);
}

// Reads the header, then writes the whole output through write_output(header, body) once
// it may be written: at once, or after the body went to a spool in `spool_folder`.
template <typename WriteOutput>
void encode_with(Reader& raw, Mode mode, uint16_t threads, int level, const WavTaking& taking,
                 const std::string& spool_folder, WriteOutput write_output) {
  HeaderRecord header;
  const WavIntake intake = read_wav_input(raw, header, taking.rule);  // refusals come first
  header.mode = mode;
  if (taking.on_dropped)
    for (const DroppedChunk& d : intake.dropped) taking.on_dropped(d);
  PrefixedReader in(intake.read_ahead, raw);
  if (!sizes_wait(intake)) {
    write_output([&](Writer& out) {
      write_container_header(header, out);
      write_body(header, intake, in, out, threads, level);
    });
    return;
  }
  Spool spool(spool_folder);
  write_body(header, intake, in, spool, threads, level);
  write_output([&](Writer& out) {
    write_container_header(header, out);
    spool.copy_to(out);
  });
}

}  // namespace

void encode_stream(Reader& in, Writer& out, Mode mode, uint16_t threads, int level,
                   const WavTaking& taking) {
  encode_with(in, mode, threads, level, taking, temporary_folder(),
              [&](const auto& write) { write(out); });
}

void encode_file(const std::string& input_path, const std::string& output_path, Mode mode,
                 uint16_t threads, int level, Progress progress, bool replace_existing,
                 const OutputGate& gate, const WavTaking& taking) {
  InputFile file;
  if (!file.open(input_path, ORLEX_WAV_COULD_NOT_READ))
    throw FileFailure(ORLEX_WAV_COULD_NOT_READ, errno);
  // Its own output would destroy the input: refused before anything is read.
  if (same_file(input_path, output_path)) throw FileFailure(ORLEX_OUTPUT_IS_INPUT);
  ProgressReader in(file, progress);
  encode_with(in, mode, threads, level, taking, folder_of(output_path), [&](const auto& write) {
    if (gate) {
      GatedOutput out(output_path, gate);
      write(out);
      out.finish(file.regular_status());
    } else {
      OutputFile out(output_path, replace_existing);
      write(out);
      out.finish(file.regular_status());
    }
  });
}

WavDataExtent locate_wav_data(const std::string& path, WavHeaderRule rule) {
  InputFile file;
  if (!file.open(path, ORLEX_WAV_COULD_NOT_READ))
    throw FileFailure(ORLEX_WAV_COULD_NOT_READ, errno);
  HeaderRecord header;
  const WavIntake intake = read_wav_input(file, header, rule);
  WavDataExtent extent;
  extent.offset = file.position() - intake.read_ahead.size();
  extent.size = intake.data_size_known ? header.data_size : static_cast<uint64_t>(file.remaining());
  return extent;
}

}  // namespace orlex
