// The encoder object of the C interface: samples in, an .orlex file at a path or through the
// host's write, the header written once the data size is known.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "api/call_boundary.h"
#include "api/host_stream.h"
#include "common/io/output_file.h"
#include "common/io/output_safety.h"
#include "encoder/sample_encoder.h"
#include "include/orlex/orlex.h"

using namespace orlex;
using namespace orlex::api;

namespace {

// Records kept in an unnamed temporary file until the header can go before them.
class Spool final : public Writer {
 public:
  // A throw here means the destructor never runs, so fclose is not given a null pointer. The
  // system deletes the temporary file when it is closed.
  Spool() : file_(std::tmpfile()) {
    if (!file_) throw FileFailure(ORLEX_OUTPUT_NOT_CREATED);
  }
  ~Spool() override { std::fclose(file_); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  void write(const uint8_t* src, size_t size) override {
    if (std::fwrite(src, 1, size, file_) != size) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN);
  }
  // Everything written, to `out`.
  void copy_to(Writer& out) {
    // C requires a flush or a reposition between writing and reading one stream. The flush also
    // brings out write errors that buffering had held back from write().
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
      throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN);
    std::vector<uint8_t> buffer(size_t{1} << 20);
    for (;;) {
      const size_t got = std::fread(buffer.data(), 1, buffer.size(), file_);
      if (got) out.write(buffer.data(), got);
      // A short read means the end or an error, which ferror tells apart below. With the 1 MiB
      // buffer, 2.5 MiB takes reads of 1, 1 and 0.5 MiB; exactly 2 MiB takes a third read of 0
      // bytes.
      if (got < buffer.size()) break;
    }
    if (std::ferror(file_)) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN);
  }

 private:
  std::FILE* file_;
};

}  // namespace

// One encoding under way. Either `file` or `host` is set before begin(), and out() relies on it.
// `encoder` is declared after the writers because it holds a reference to one of them: members are
// destroyed in reverse, so it goes first.
struct orlex_encoder {
  std::optional<OutputFile> file;  // a path
  std::optional<HostWriter> host;  // the host's write
  orlex_seek_fn seek = nullptr;    // the host's seek, when it can
  void* context = nullptr;
  long long start = 0;         // where the host's output began
  std::optional<Spool> spool;  // records, when the header cannot be rewritten
  std::optional<SampleEncoder> encoder;
  bool finished = false;
  orlex_status failed = ORLEX_OK;  // sticky

  Writer& out() { return file ? static_cast<Writer&>(*file) : *host; }
  Writer& records() { return spool ? static_cast<Writer&>(*spool) : out(); }

  // The spool must be chosen before this call, since records() is evaluated here and the encoder
  // keeps writing to that target.
  void begin(unsigned sample_rate, const orlex_encode_options& o) {
    encoder.emplace(sample_rate, o.fast ? Mode::fast : Mode::normal, o.level,
                    clamp_threads(o.threads), records());
    if (!spool) {  // a header to be rewritten at the end
      // Holds the place with a data size of 0. The records follow it directly, so the final header
      // must have the same length.
      const std::vector<uint8_t> header = encoder->header(0);
      out().write(header.data(), header.size());
    }
  }

  void finish() {
    // Comes first: the data size is known only when the encoder has finished, and the spool can be
    // copied only when its records are complete.
    const uint32_t data_size = encoder->finish();
    const std::vector<uint8_t> header = encoder->header(data_size);
    if (spool) {
      out().write(header.data(), header.size());
      spool->copy_to(out());
    } else if (file) {
      file->rewrite_start(header.data(), header.size());
    } else {
      // If the output began at 100 and now ends at 5100, this seeks to 100, writes the header over
      // the placeholder and returns to 5100, so that whatever the host writes next follows the
      // records.
      const long long end = seek(context, 0, SEEK_CUR);
      if (end < 0 || seek(context, start, SEEK_SET) != start) throw FileFailure(ORLEX_SEEK_FAILED);
      host->write(header.data(), header.size());
      if (seek(context, end, SEEK_SET) != end) throw FileFailure(ORLEX_SEEK_FAILED);
    }
    if (file) file->finish();
    // Reached only when every step succeeded. After a failure it stays false, and the sticky
    // status answers later calls instead.
    finished = true;
  }
};

namespace {

bool rate_valid(unsigned sample_rate) {
  return sample_rate >= 1;
}

template <typename Work>
orlex_status on_object(orlex_encoder* e, Work work) {
  if (e->failed != ORLEX_OK) return e->failed;
  const orlex_status status = run_guarded(work);
  // Stricter than the decoder's version: any failure of the work except an invalid argument ends
  // the encoding, because output already begun cannot be resumed midway.
  if (status != ORLEX_OK && status != ORLEX_INVALID_ARGUMENT) e->failed = status;
  return status;
}

}  // namespace

extern "C" {

orlex_status orlex_encoder_open_file(const char* orlex_path, unsigned sample_rate,
                                     const orlex_encode_options* options, orlex_encoder** encoder) {
  orlex_encode_options o;
  if (!orlex_path || !encoder || !rate_valid(sample_rate) || !take_options(options, o))
    return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    auto e = std::make_unique<orlex_encoder>();
    // Without keep_existing, a refused path returns its status before an OutputFile is constructed
    // for it.
    if (!o.keep_existing) {
      const orlex_status refusal = check_output(Conversion::encode, "", orlex_path);
      if (refusal != ORLEX_OK) return refusal;
    }
    e->file.emplace(orlex_path, !o.keep_existing);
    if (!e->file->made_aside()) e->spool.emplace();  // a device or FIFO: written once, in order
    e->begin(sample_rate, o);
    *encoder = e.release();
    return ORLEX_OK;
  });
}

orlex_status orlex_encoder_open(orlex_write_fn write, orlex_seek_fn seek, void* context,
                                unsigned sample_rate, const orlex_encode_options* options,
                                orlex_encoder** encoder) {
  orlex_encode_options o;
  if (!write || !encoder || !rate_valid(sample_rate) || !take_options(options, o))
    return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    auto e = std::make_unique<orlex_encoder>();
    e->host.emplace(write, context);
    e->context = context;
    if (seek) {
      e->seek = seek;
      // The output need not begin at offset 0; finish() returns to this place to rewrite the
      // header. Without a seek callback the records are spooled, so the host receives the header
      // first and everything in order.
      e->start = seek(context, 0, SEEK_CUR);
      if (e->start < 0) return ORLEX_SEEK_FAILED;
    } else {
      e->spool.emplace();
    }
    e->begin(sample_rate, o);
    *encoder = e.release();
    return ORLEX_OK;
  });
}

orlex_status orlex_encoder_write(orlex_encoder* encoder, const int16_t* samples, size_t pairs) {
  // A finished encoder is refused before on_object, so the mistake does not become sticky. Null
  // samples are accepted when `pairs` is 0.
  if (!encoder || (!samples && pairs) || encoder->finished) return ORLEX_INVALID_ARGUMENT;
  return on_object(encoder, [&] {
    encoder->encoder->write(samples, pairs);
    return ORLEX_OK;
  });
}

// Lets the caller place samples directly in the encoder's own memory, then report how many pairs
// with orlex_encoder_commit. If lending throws, neither output is written.
orlex_status orlex_encoder_buffer(orlex_encoder* encoder, int16_t** samples, size_t* capacity) {
  if (!encoder || !samples || !capacity || encoder->finished) return ORLEX_INVALID_ARGUMENT;
  return on_object(encoder, [&] {
    size_t room = 0;
    *samples = encoder->encoder->lend(room);
    *capacity = room;
    return ORLEX_OK;
  });
}

orlex_status orlex_encoder_commit(orlex_encoder* encoder, size_t pairs) {
  if (!encoder || encoder->finished) return ORLEX_INVALID_ARGUMENT;
  return on_object(encoder, [&] {
    encoder->encoder->commit(pairs);
    return ORLEX_OK;
  });
}

// A second call after success gives ORLEX_INVALID_ARGUMENT; after a failed finish it gives that
// failure again.
orlex_status orlex_encoder_finish(orlex_encoder* encoder) {
  if (!encoder || encoder->finished) return ORLEX_INVALID_ARGUMENT;
  return on_object(encoder, [&] {
    encoder->finish();
    return ORLEX_OK;
  });
}

void orlex_encoder_close(orlex_encoder* encoder) {
  delete encoder;  // an unfinished file is removed by its OutputFile
}

}  // extern "C"
