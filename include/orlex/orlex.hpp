// ORLEX: lossless coding of 16-bit stereo PCM WAV files. The C++ layer, header-only over the C
// calls.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orlex.h"

// It needs C++17 or later (the CMake targets orlex::orlex and orlex::orlex_static ask for it).
// Nothing here is compiled into the library: only the C calls of orlex.h cross the shared object,
// so this layer works with any C++ standard library the host builds with.
namespace orlex::api {

using Status = orlex_status;
using Info = orlex_info;

// The line that tells what `status` means, as the programs print it.
inline std::string message(Status status) {
  return orlex_status_message(status);
}

// True for a run that did all it was asked: ORLEX_OK only. ORLEX_DAMAGED is no success.
inline bool converted(Status status) {
  return status == ORLEX_OK;
}

// True for a run whose output has its full length: ORLEX_OK, and ORLEX_DAMAGED (decoding: the
// blocks that could not be decoded are zero-filled and were told to on_damage).
inline bool complete(Status status) {
  return status == ORLEX_OK || status == ORLEX_DAMAGED;
}

inline std::string version() {
  return orlex_version_string();
}

// (bytes done, bytes in all or 0 when unknown) -> true to cancel the run (ORLEX_CANCELLED).
// Called on the thread that started the run.
using ProgressFn = std::function<bool(uint64_t done, uint64_t total)>;

// File calls: asked once, before the output appears at its path, while the input is already
// being read and coded (see orlex_output_gate_fn); ORLEX_OK (with keep_existing set, in place of
// the option) lets it appear, any other status ends the call with that status and the path as it
// was. May block; may run on a worker thread.
using OutputGateFn = std::function<Status(bool& keep_existing)>;

struct EncodeOptions {
  bool fast = false;     // fast mode: longer frames, a shorter predictor
  unsigned threads = 1;  // worker threads, clamped to 1..1024; 0 = every hardware thread
  int level = ORLEX_LEVEL_DEFAULT;
  ProgressFn progress;  // may be empty
  // File calls: true, a file at the output path is never replaced (ORLEX_OUTPUT_APPEARED);
  // false, it is, after the checks of orlex_encode_options::keep_existing.
  bool keep_existing = true;
  OutputGateFn before_output;  // may be empty: the output appears when complete
  // Every 16-bit stereo PCM WAV layout, its samples kept and a plain header written (see
  // orlex_encode_options::plain_header); each chunk it leaves out told to on_dropped_chunk.
  bool plain_header = false;
  std::function<void(const std::string& tag, uint64_t size, const std::string& why)>
      on_dropped_chunk;
  uint64_t input_size = 0;  // stream calls: the input's size when known, else 0
};

struct DecodeOptions {
  unsigned threads = 1;
  // Told of every damaged block (index, PCM length), possibly from a worker thread.
  std::function<void(uint32_t block, uint32_t length)> on_damage;
  ProgressFn progress;
  bool keep_existing = true;   // as for encoding
  OutputGateFn before_output;  // as for encoding
};

// A byte source and sink for the streaming calls. read: fills up to size bytes, returns the count
// (0 at the end) or -1 on an error. write: writes all bytes, returns false on an error.
using ReadFn = std::function<long long(void* buffer, size_t size)>;
using WriteFn = std::function<bool(const void* buffer, size_t size)>;
// seek: as lseek (whence 0, 1, 2); returns the new offset, or -1 on an error.
using SeekFn = std::function<long long(long long offset, int whence)>;

namespace detail {

// The C callbacks over the std::function objects. An exception may not cross the C calls: one
// thrown by a host function is kept, turned into an error of the callback, and rethrown once the
// C call has returned.
struct Trampolines {
  const ProgressFn* progress = nullptr;
  const std::function<void(uint32_t, uint32_t)>* on_damage = nullptr;
  const ReadFn* read = nullptr;
  const SeekFn* seek = nullptr;
  const WriteFn* write = nullptr;
  const OutputGateFn* before_output = nullptr;
  const std::function<void(const std::string&, uint64_t, const std::string&)>* on_dropped = nullptr;
  std::exception_ptr error;

  static void dropped_call(void* self, const char* tag, uint64_t size, const char* why) {
    auto* t = static_cast<Trampolines*>(self);
    try {
      (*t->on_dropped)(std::string(tag, 4), size, why);
    } catch (...) {
      t->error = std::current_exception();
    }
  }

  static orlex_status gate_call(void* self, int* keep_existing) {
    auto* t = static_cast<Trampolines*>(self);
    try {
      bool keep = *keep_existing != 0;
      const Status verdict = (*t->before_output)(keep);
      *keep_existing = keep ? 1 : 0;
      return verdict;
    } catch (...) {  // kept for the caller; the call ends without an output
      t->error = std::current_exception();
      return ORLEX_CANCELLED;
    }
  }

  static int progress_call(void* self, uint64_t done, uint64_t total) {
    auto* t = static_cast<Trampolines*>(self);
    try {
      return (*t->progress)(done, total) ? 1 : 0;
    } catch (...) {
      t->error = std::current_exception();
      return 1;
    }
  }
  static void damage_call(void* self, uint32_t block, uint32_t length) {
    auto* t = static_cast<Trampolines*>(self);
    try {
      (*t->on_damage)(block, length);
    } catch (...) {  // on a worker thread: the report is dropped, never rethrown there
    }
  }
  static long long seek_call(void* self, long long offset, int whence) {
    auto* t = static_cast<Trampolines*>(self);
    try {
      return (*t->seek)(offset, whence);
    } catch (...) {
      t->error = std::current_exception();
      return -1;
    }
  }
  static long long read_call(void* self, void* buffer, size_t size) {
    auto* t = static_cast<Trampolines*>(self);
    try {
      return (*t->read)(buffer, size);
    } catch (...) {
      t->error = std::current_exception();
      return -1;
    }
  }
  static int write_call(void* self, const void* buffer, size_t size) {
    auto* t = static_cast<Trampolines*>(self);
    try {
      return (*t->write)(buffer, size) ? 0 : 1;
    } catch (...) {
      t->error = std::current_exception();
      return 1;
    }
  }
  Status finish(Status status) const {
    if (error) std::rethrow_exception(error);
    return status;
  }
};

inline orlex_encode_options c_options(const EncodeOptions& o, Trampolines& t) {
  orlex_encode_options c;
  orlex_encode_options_init(&c);
  c.fast = o.fast ? 1 : 0;
  c.level = o.level;
  c.threads = o.threads;
  c.keep_existing = o.keep_existing ? 1 : 0;
  if (o.before_output) {
    t.before_output = &o.before_output;
    c.before_output = &Trampolines::gate_call;
    c.before_output_context = &t;
  }
  if (o.progress) {
    t.progress = &o.progress;
    c.progress = &Trampolines::progress_call;
    c.progress_context = &t;
  }
  c.plain_header = o.plain_header ? 1 : 0;
  if (o.on_dropped_chunk) {
    t.on_dropped = &o.on_dropped_chunk;
    c.on_dropped_chunk = &Trampolines::dropped_call;
    c.dropped_chunk_context = &t;
  }
  c.input_size = o.input_size;
  return c;
}

inline orlex_decode_options c_options(const DecodeOptions& o, Trampolines& t) {
  orlex_decode_options c;
  orlex_decode_options_init(&c);
  c.threads = o.threads;
  c.keep_existing = o.keep_existing ? 1 : 0;
  if (o.before_output) {
    t.before_output = &o.before_output;
    c.before_output = &Trampolines::gate_call;
    c.before_output_context = &t;
  }
  if (o.on_damage) {
    t.on_damage = &o.on_damage;
    c.on_damage = &Trampolines::damage_call;
    c.damage_context = &t;
  }
  if (o.progress) {
    t.progress = &o.progress;
    c.progress = &Trampolines::progress_call;
    c.progress_context = &t;
  }
  return c;
}

struct Free {
  void operator()(uint8_t* p) const { orlex_free(p); }
};

}  // namespace detail

// A buffer the library allocated, released with orlex_free.
using Buffer = std::unique_ptr<uint8_t[], detail::Free>;

// Files: the output appears only when it is complete. ORLEX_OK, ORLEX_DAMAGED (decoding
// only: the output is complete, some blocks were damaged) or the reason of the failure.
inline Status encode_file(const std::string& wav_path, const std::string& orlex_path,
                          const EncodeOptions& options = {}) {
  detail::Trampolines t;
  const orlex_encode_options c = detail::c_options(options, t);
  return t.finish(orlex_encode_file_with(wav_path.c_str(), orlex_path.c_str(), &c));
}

inline Status decode_file(const std::string& orlex_path, const std::string& wav_path,
                          const DecodeOptions& options = {}) {
  detail::Trampolines t;
  const orlex_decode_options c = detail::c_options(options, t);
  return t.finish(orlex_decode_file_with(orlex_path.c_str(), wav_path.c_str(), &c));
}

// Streams: the whole input through `read`, the output through `write`, bounded memory.
inline Status encode_stream(const ReadFn& read, const WriteFn& write,
                            const EncodeOptions& options = {}) {
  detail::Trampolines t;
  t.read = &read;
  t.write = &write;
  const orlex_encode_options c = detail::c_options(options, t);
  return t.finish(orlex_encode_stream(&detail::Trampolines::read_call, &t,
                                      &detail::Trampolines::write_call, &t, &c));
}

inline Status decode_stream(const ReadFn& read, const WriteFn& write,
                            const DecodeOptions& options = {}) {
  detail::Trampolines t;
  t.read = &read;
  t.write = &write;
  const orlex_decode_options c = detail::c_options(options, t);
  return t.finish(orlex_decode_stream(&detail::Trampolines::read_call, &t,
                                      &detail::Trampolines::write_call, &t, &c));
}

// With the input's seek: damaged records are passed as in a file (see orlex_decode_options).
inline Status decode_stream(const ReadFn& read, const SeekFn& seek, const WriteFn& write,
                            const DecodeOptions& options = {}) {
  detail::Trampolines t;
  t.read = &read;
  t.seek = &seek;
  t.write = &write;
  orlex_decode_options c = detail::c_options(options, t);
  c.seek = &detail::Trampolines::seek_call;
  return t.finish(orlex_decode_stream(&detail::Trampolines::read_call, &t,
                                      &detail::Trampolines::write_call, &t, &c));
}

// A file image the library allocated: held once, released with orlex_free.
struct Image {
  Buffer data;
  size_t size = 0;
};

// One file image in memory to another, into an Image (no copy) or a vector (one copy at the
// end). On ORLEX_OK and ORLEX_DAMAGED (see complete()) the output is given, else left as it was.
inline Status encode_buffer(const uint8_t* wav, size_t size, Image& orlex,
                            const EncodeOptions& options = {}) {
  detail::Trampolines t;
  const orlex_encode_options c = detail::c_options(options, t);
  uint8_t* out = nullptr;
  size_t out_size = 0;
  const Status status = orlex_encode_buffer_with(wav, size, &c, &out, &out_size);
  Buffer held(complete(status) ? out : nullptr);  // released even when an exception comes back
  t.finish(status);
  if (complete(status)) orlex = Image{std::move(held), out_size};
  return status;
}

inline Status decode_buffer(const uint8_t* orlex, size_t size, Image& wav,
                            const DecodeOptions& options = {}) {
  detail::Trampolines t;
  const orlex_decode_options c = detail::c_options(options, t);
  uint8_t* out = nullptr;
  size_t out_size = 0;
  const Status status = orlex_decode_buffer_with(orlex, size, &c, &out, &out_size);
  Buffer held(complete(status) ? out : nullptr);  // released even when an exception comes back
  t.finish(status);
  if (complete(status)) wav = Image{std::move(held), out_size};
  return status;
}

inline Status encode_buffer(const uint8_t* wav, size_t size, std::vector<uint8_t>& orlex,
                            const EncodeOptions& options = {}) {
  Image image;
  const Status status = encode_buffer(wav, size, image, options);
  if (complete(status)) orlex.assign(image.data.get(), image.data.get() + image.size);
  return status;
}

inline Status decode_buffer(const uint8_t* orlex, size_t size, std::vector<uint8_t>& wav,
                            const DecodeOptions& options = {}) {
  Image image;
  const Status status = decode_buffer(orlex, size, image, options);
  if (complete(status)) wav.assign(image.data.get(), image.data.get() + image.size);
  return status;
}

// The decoder object (orlex_decoder_*): seeks to any sample pair, reads interleaved 16-bit
// samples. Moves, never copies; closes itself.
struct DecoderOptions {
  unsigned threads = 1;  // above 1: blocks decoded ahead on worker threads
  bool check = true;     // false: only the frames a read needs, unchecked
  // Told of every damaged block a read touches, once, on the calling thread.
  std::function<void(uint32_t block, uint32_t length)> on_damage;
};

class Decoder {
 public:
  using Options = DecoderOptions;
  Decoder() = default;

  // Opens the .orlex file at `path` into `decoder` (left as it was on failure).
  static Status open_file(const std::string& path, Decoder& decoder, Options options = {}) {
    auto held = std::make_unique<Options>(std::move(options));
    orlex_decoder_options c;
    orlex_decoder_options_init(&c);
    c.threads = held->threads;
    c.check = held->check ? 1 : 0;
    if (held->on_damage) {
      c.on_damage = [](void* self, uint32_t block, uint32_t length) {
        try {
          static_cast<Options*>(self)->on_damage(block, length);
        } catch (...) {  // a report is dropped rather than thrown through the C call
        }
      };
      c.damage_context = held.get();
    }
    orlex_decoder* d = nullptr;
    const Status status = orlex_decoder_open_file(path.c_str(), &c, &d);
    if (status == ORLEX_OK) {
      decoder.object_.reset(d);
      decoder.options_ = std::move(held);
    }
    return status;
  }

  explicit operator bool() const { return object_ != nullptr; }
  // Header information (sample rate, pairs, blocks, whether reads are checked).
  orlex_decoder_info info() const {
    orlex_decoder_info i;
    orlex_decoder_info_init(&i);
    orlex_decoder_get_info(object_.get(), &i);
    return i;
  }
  Status seek(uint64_t pair) { return orlex_decoder_seek(object_.get(), pair); }
  uint64_t tell() const { return orlex_decoder_tell(object_.get()); }
  // Up to `pairs` pairs into samples[0 .. 2 pairs); `read` is how many came.
  Status read(int16_t* samples, size_t pairs, size_t& read) {
    return orlex_decoder_read(object_.get(), samples, pairs, &read);
  }

 private:
  struct Close {
    void operator()(orlex_decoder* d) const { orlex_decoder_close(d); }
  };
  std::unique_ptr<Options> options_;  // where the C callback finds on_damage
  std::unique_ptr<orlex_decoder, Close> object_;
};

// The encoder object (orlex_encoder_*) on a path: samples in, the file made at finish();
// destroyed unfinished, it leaves no file.
class Encoder {
 public:
  Encoder() = default;
  // Opens `encoder` on a new .orlex file at `path` (fast, level, threads, keep_existing of
  // `options` are used).
  static Status open_file(const std::string& path, unsigned sample_rate, Encoder& encoder,
                          const EncodeOptions& options = {}) {
    detail::Trampolines t;
    orlex_encode_options c = detail::c_options(options, t);
    c.progress = nullptr;
    c.before_output = nullptr;
    orlex_encoder* e = nullptr;
    const Status status = orlex_encoder_open_file(path.c_str(), sample_rate, &c, &e);
    if (status == ORLEX_OK) encoder.object_.reset(e);
    return status;
  }
  explicit operator bool() const { return object_ != nullptr; }
  Status write(const int16_t* samples, size_t pairs) {
    return orlex_encoder_write(object_.get(), samples, pairs);
  }
  // Room lent for the next `capacity` pairs, filled in place and handed over by commit (see
  // orlex_encoder_buffer).
  Status buffer(int16_t*& samples, size_t& capacity) {
    return orlex_encoder_buffer(object_.get(), &samples, &capacity);
  }
  Status commit(size_t pairs) { return orlex_encoder_commit(object_.get(), pairs); }
  Status finish() { return orlex_encoder_finish(object_.get()); }

 private:
  struct Close {
    void operator()(orlex_encoder* e) const { orlex_encoder_close(e); }
  };
  std::unique_ptr<orlex_encoder, Close> object_;
};

// Inspection without decoding: ORLEX_OK with `info` filled, or the header's refusal.
inline Status inspect_file(const std::string& orlex_path, Info& info) {
  orlex_info_init(&info);
  return orlex_inspect_file(orlex_path.c_str(), &info);
}

inline Status inspect_buffer(const uint8_t* orlex, size_t size, Info& info) {
  orlex_info_init(&info);
  return orlex_inspect_buffer(orlex, size, &info);
}

}  // namespace orlex::api
