// The extension orlex._orlex: the Python module's coding calls over liborlex's C interface.
// SPDX-License-Identifier: MIT
//
// Every call releases the GIL while the library codes and takes it back only inside the host
// callbacks that need it: reads and writes of a Python file object, and the progress callback,
// which runs the signal handlers (Ctrl-C) and cancels the call when one raises. An exception
// raised by Python code inside a callback is kept and raised again once the call has returned.
// Library statuses are returned, not raised: the package around this module raises them.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "include/orlex/orlex.h"

namespace py = pybind11;

namespace {

constexpr size_t kFrameBytes = 4;  // one sample pair: two 16-bit samples

// The Python exception a callback met, raised again when the library call has returned.
struct PythonError {
  std::optional<py::error_already_set> error;

  // Called with the GIL held, inside a callback, right after Python code raised.
  void keep() {
    if (!error) error.emplace();
  }
  void raise_if_any() {
    if (error) {
      py::error_already_set e = std::move(*error);
      error.reset();
      throw e;
    }
  }
};

// A closed file descriptor at the end of its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Where bytes come from: a file we opened by path (read without the GIL) or a Python binary file
// object (read with it, through readinto when it has one).
struct Source {
  int fd = -1;  // closed with the Source
  py::object file;
  PythonError* python = nullptr;
  int os_error = 0;

  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    if (fd >= 0) ::close(fd);
  }

  // A path (bytes) is opened here; false, with os_error set, when it cannot be.
  bool open(py::object what) {
    if (!py::isinstance<py::bytes>(what)) {
      file = std::move(what);
      return true;
    }
    fd = ::open(what.cast<std::string>().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) os_error = errno;
    return fd >= 0;
  }

  static long long read(void* context, void* buffer, size_t size) {
    auto* self = static_cast<Source*>(context);
    if (self->fd >= 0) {
      for (;;) {
        const ssize_t n = ::read(self->fd, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) {
          self->os_error = errno;
          return -1;
        }
      }
    }
    py::gil_scoped_acquire gil;
    try {
      if (py::hasattr(self->file, "readinto")) {
        py::memoryview view = py::memoryview::from_memory(buffer, static_cast<ssize_t>(size));
        py::object got = self->file.attr("readinto")(view);
        if (got.is_none()) return 0;  // a non-blocking stream with nothing yet: taken as the end
        const long long n = got.cast<long long>();
        return n < 0 || static_cast<size_t>(n) > size ? -1 : n;
      }
      py::bytes got = self->file.attr("read")(size);
      const std::string_view bytes = got;
      if (bytes.size() > size) return -1;
      std::memcpy(buffer, bytes.data(), bytes.size());
      return static_cast<long long>(bytes.size());
    } catch (py::error_already_set& e) {
      e.restore();
      self->python->keep();
      return -1;
    }
  }
};

// Where bytes go: a Python binary file object (written with the GIL) or nowhere (a test run).
struct Sink {
  py::object file;  // None: the bytes are dropped
  PythonError* python = nullptr;

  static int write(void* context, const void* buffer, size_t size) {
    auto* self = static_cast<Sink*>(context);
    if (self->file.is_none()) return 0;
    py::gil_scoped_acquire gil;
    try {
      // write() of a raw file may take fewer bytes than given: it is called again for the rest.
      const auto* at = static_cast<const uint8_t*>(buffer);
      while (size > 0) {
        py::memoryview view = py::memoryview::from_memory(at, static_cast<ssize_t>(size));
        py::object got = self->file.attr("write")(view);
        const size_t n = got.is_none() ? size : got.cast<size_t>();
        if (n == 0 || n > size) return 1;
        at += n;
        size -= n;
      }
      return 0;
    } catch (py::error_already_set& e) {
      e.restore();
      self->python->keep();
      return 1;
    }
  }
};

// The progress callback: gives Python's signal handlers their turn; a handler that raises
// (KeyboardInterrupt) cancels the call.
int check_signals(void* context, uint64_t, uint64_t) {
  auto* python = static_cast<PythonError*>(context);
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() == 0) return 0;
  python->keep();
  return 1;
}

// The damaged blocks a decode reports, from any worker thread.
struct DamageList {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // (index, PCM bytes)

  static void add(void* context, uint32_t block, uint32_t length) {
    auto* self = static_cast<DamageList*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->blocks.emplace_back(block, length);
  }
  py::list to_list() {
    std::sort(blocks.begin(), blocks.end());
    py::list out;
    for (const auto& [block, length] : blocks) out.append(py::make_tuple(block, length));
    return out;
  }
};

uint32_t load_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Python's slice rule over `frames`: negative positions count from the end, both are clamped,
// and a stop before the start gives an empty range.
std::pair<uint64_t, uint64_t> resolve_range(long long start, std::optional<long long> stop,
                                            uint64_t frames) {
  const auto clamp = [frames](long long at) -> uint64_t {
    if (at < 0) {
      const uint64_t back = static_cast<uint64_t>(-(at + 1)) + 1;
      return back >= frames ? 0 : frames - back;
    }
    return std::min<uint64_t>(static_cast<uint64_t>(at), frames);
  };
  const uint64_t first = clamp(start);
  const uint64_t last = stop ? clamp(*stop) : frames;
  return {first, std::max(first, last)};
}

// Receives the decoded WAV stream: walks its chunks to the data chunk, then keeps the PCM
// bytes of the sample pairs [first, last) in one buffer (zeroed, so that what the stream does
// not deliver reads as silence, as the library writes missing blocks).
class RangeSink {
 public:
  RangeSink(long long start, std::optional<long long> stop) : start_(start), stop_(stop) {}
  RangeSink(const RangeSink&) = delete;
  RangeSink& operator=(const RangeSink&) = delete;
  ~RangeSink() { std::free(pcm_); }

  static int write(void* context, const void* buffer, size_t size) {
    return static_cast<RangeSink*>(context)->take(static_cast<const uint8_t*>(buffer), size);
  }

  bool has_data() const { return in_data_; }
  uint32_t sample_rate() const { return sample_rate_; }
  uint64_t first() const { return first_; }
  uint64_t frames() const { return last_ - first_; }
  void* data() { return pcm_; }
  // Gives the buffer of frames() sample pairs to the caller, to be released with free().
  int16_t* release() { return static_cast<int16_t*>(std::exchange(pcm_, nullptr)); }

 private:
  enum class Stage { riff, chunk, format, skip };

  int take(const uint8_t* at, size_t size) {
    while (size > 0 && !in_data_) {
      const size_t n = std::min(size, need_ - head_.size());
      head_.insert(head_.end(), at, at + n);
      at += n;
      size -= n;
      if (head_.size() == need_ && !parse_head()) return 1;
    }
    if (!in_data_ || size == 0) return 0;
    // PCM bytes [pos_, pos_ + size) of the data chunk; the range is [first_*4, last_*4).
    const uint64_t lo = first_ * kFrameBytes, hi = last_ * kFrameBytes;
    const uint64_t from = std::max(pos_, lo), to = std::min(pos_ + size, hi);
    if (from < to)
      std::memcpy(reinterpret_cast<uint8_t*>(pcm_) + (from - lo), at + (from - pos_), to - from);
    pos_ += size;
    return 0;
  }

  // The RIFF header, then each chunk header in turn (with the format chunk read whole): false
  // when the stream is not the WAV the decoder writes.
  bool parse_head() {
    if (stage_ == Stage::riff) {
      if (std::memcmp(head_.data(), "RIFF", 4) != 0) return false;
      next(Stage::chunk, 8);
    } else if (stage_ == Stage::chunk) {
      const uint32_t size = load_u32(head_.data() + 4);
      if (std::memcmp(head_.data(), "data", 4) == 0) return start_data(size);
      next(std::memcmp(head_.data(), "fmt ", 4) == 0 ? Stage::format : Stage::skip, size);
    } else {
      if (stage_ == Stage::format && head_.size() >= 8) sample_rate_ = load_u32(head_.data() + 4);
      next(Stage::chunk, 8);
    }
    return true;
  }

  void next(Stage stage, size_t need) {
    stage_ = stage;
    need_ = need;
    head_.clear();
    if (need == 0) parse_head();
  }

  bool start_data(uint32_t data_size) {
    const auto [first, last] = resolve_range(start_, stop_, data_size / kFrameBytes);
    first_ = first;
    last_ = last;
    pcm_ = std::calloc(std::max<uint64_t>(frames(), 1), kFrameBytes);
    if (pcm_ == nullptr) return false;
    in_data_ = true;
    return true;
  }

  long long start_;
  std::optional<long long> stop_;
  Stage stage_ = Stage::riff;
  size_t need_ = 12;
  std::vector<uint8_t> head_;
  bool in_data_ = false;
  uint32_t sample_rate_ = 0;
  uint64_t first_ = 0, last_ = 0, pos_ = 0;
  void* pcm_ = nullptr;
};

std::string os_text(int os_error) {
  return os_error != 0 ? std::strerror(os_error) : std::string();
}

// What a decode of a whole input shares: the source, the damage reports, the options.
struct DecodeRun {
  PythonError python;
  Source source;
  DamageList damage;
  orlex_decode_options options;

  explicit DecodeRun(unsigned threads) {
    source.python = &python;
    orlex_decode_options_init(&options);
    options.threads = threads;
    options.on_damage = DamageList::add;
    options.damage_context = &damage;
    options.progress = check_signals;
    options.progress_context = &python;
  }

  // Decodes all of the source into `write`, without the GIL.
  orlex_status run(orlex_write_fn write, void* context) {
    py::gil_scoped_release released;
    return orlex_decode_stream(Source::read, &source, write, context, &options);
  }
};

// A buffer of `frames` sample pairs as a numpy array of shape (frames, 2) that owns it.
template <typename T>
py::array_t<T> adopt(T* data, uint64_t frames) {
  py::capsule owner(data, [](void* p) { std::free(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(frames), py::ssize_t{2}}, data, owner);
}

// (status, OS error text or "", array or None, sample rate, first frame, damaged blocks).
py::tuple decode(py::object file, long long start, std::optional<long long> stop, bool as_float,
                 unsigned threads, bool /*check*/) {
  DecodeRun run(threads);
  if (!run.source.open(file))
    return py::make_tuple(int{ORLEX_CONTAINER_COULD_NOT_READ}, os_text(run.source.os_error),
                          py::none(), 0, 0, py::list());
  RangeSink sink(start, stop);
  orlex_status status;
  float* samples = nullptr;
  status = run.run(RangeSink::write, &sink);
  {
    py::gil_scoped_release released;
    if ((status == ORLEX_OK || status == ORLEX_DAMAGED) && !sink.has_data())
      status = ORLEX_CONTAINER_HEADER_CUT;
    if constexpr (std::endian::native == std::endian::big) {
      if (sink.has_data()) {
        auto* pcm = reinterpret_cast<uint16_t*>(sink.data());
        for (uint64_t i = 0; i < sink.frames() * 2; ++i)
          pcm[i] = static_cast<uint16_t>(pcm[i] << 8 | pcm[i] >> 8);
      }
    }
    if ((status == ORLEX_OK || status == ORLEX_DAMAGED) && as_float) {
      samples = static_cast<float*>(std::malloc(std::max<uint64_t>(sink.frames(), 1) * 8));
      if (samples == nullptr) {
        status = ORLEX_OUT_OF_MEMORY;
      } else {
        const int16_t* pcm = sink.release();
        for (uint64_t i = 0; i < sink.frames() * 2; ++i) samples[i] = pcm[i] * (1.0f / 32768.0f);
        std::free(const_cast<int16_t*>(pcm));
      }
    }
  }
  run.python.raise_if_any();
  if (status != ORLEX_OK && status != ORLEX_DAMAGED)
    return py::make_tuple(int{status}, os_text(run.source.os_error), py::none(), 0, 0, py::list());
  py::object array = as_float ? py::object(adopt(samples, sink.frames()))
                              : py::object(adopt(sink.release(), sink.frames()));
  return py::make_tuple(int{status}, "", array, sink.sample_rate(), sink.first(),
                        run.damage.to_list());
}

// Decodes the whole input, checking every block, and keeps nothing: (status, OS error text,
// damaged blocks).
py::tuple test(py::object file, unsigned threads) {
  DecodeRun run(threads);
  if (!run.source.open(file))
    return py::make_tuple(int{ORLEX_CONTAINER_COULD_NOT_READ}, os_text(run.source.os_error),
                          py::list());
  Sink nowhere;
  nowhere.file = py::none();
  const orlex_status status = run.run(Sink::write, &nowhere);
  run.python.raise_if_any();
  return py::make_tuple(int{status}, os_text(run.source.os_error), run.damage.to_list());
}

// Serves a canonical 44-byte WAV header and then the sample pairs of a C-contiguous int16 array,
// in little-endian order whatever the machine's.
struct WavImage {
  uint8_t header[44];
  const uint8_t* pcm;
  uint64_t pcm_size;
  uint64_t at = 0;  // bytes served so far

  WavImage(const int16_t* samples, uint64_t frames, uint32_t sample_rate)
      : pcm(reinterpret_cast<const uint8_t*>(samples)), pcm_size(frames * kFrameBytes) {
    const uint32_t data = static_cast<uint32_t>(pcm_size);
    std::memcpy(header, "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0", 24);
    store_u32(header + 4, 36 + data);
    store_u32(header + 24, sample_rate);
    store_u32(header + 28, sample_rate * 4);
    std::memcpy(header + 32, "\x04\0\x10\0data", 8);
    store_u32(header + 40, data);
  }

  static long long read(void* context, void* buffer, size_t size) {
    auto* self = static_cast<WavImage*>(context);
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t total = sizeof self->header + self->pcm_size;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, total - self->at));
    for (size_t i = 0; i < n;) {
      const uint64_t at = self->at + i;
      if (at < sizeof self->header) {
        const size_t k = std::min<size_t>(n - i, sizeof self->header - at);
        std::memcpy(out + i, self->header + at, k);
        i += k;
        continue;
      }
      const size_t k = n - i;
      std::memcpy(out + i, self->pcm + (at - sizeof self->header), k);
      if constexpr (std::endian::native == std::endian::big) {
        // Each sample's two bytes swapped; a request may begin inside a sample.
        for (size_t j = 0; j < k; ++j) {
          const uint64_t pos = at - sizeof self->header + j;
          out[i + j] = self->pcm[pos ^ 1];
        }
      }
      i += k;
    }
    self->at += n;
    return static_cast<long long>(n);
  }
};

// Encodes `samples` (C-contiguous int16 of shape (frames, 2)) at `sample_rate` into `file`: a
// path (bytes), written only when nothing stands there, or a binary file object. Returns
// (status, OS error text).
py::tuple encode(py::object file, py::array_t<int16_t, py::array::c_style> samples,
                 uint32_t sample_rate, bool fast, int level, unsigned threads) {
  PythonError python;
  const uint64_t frames = samples.ndim() == 2 ? static_cast<uint64_t>(samples.shape(0)) : 0;
  WavImage wav(samples.data(), frames, sample_rate);
  std::string path;
  int fd = -1;
  if (py::isinstance<py::bytes>(file)) {
    path = file.cast<std::string>();
    // New or nothing: an existing file at the path is never replaced.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      return py::make_tuple(int{error == EEXIST ? ORLEX_OUTPUT_APPEARED : ORLEX_OUTPUT_NOT_CREATED},
                            os_text(error));
    }
  }
  Fd opened(fd);
  struct FdSink {
    int fd;
    int os_error = 0;
    static int write(void* context, const void* buffer, size_t size) {
      auto* self = static_cast<FdSink*>(context);
      const auto* at = static_cast<const uint8_t*>(buffer);
      while (size > 0) {
        const ssize_t n = ::write(self->fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          self->os_error = n < 0 ? errno : ENOSPC;
          return 1;
        }
        at += n;
        size -= static_cast<size_t>(n);
      }
      return 0;
    }
  } fd_sink{fd};
  Sink object_sink;
  object_sink.file = file;
  object_sink.python = &python;
  orlex_encode_options options;
  orlex_encode_options_init(&options);
  options.fast = fast ? 1 : 0;
  options.level = level;
  options.threads = threads;
  options.progress = check_signals;
  options.progress_context = &python;
  orlex_status status;
  {
    py::gil_scoped_release released;
    status = fd >= 0
                 ? orlex_encode_stream(WavImage::read, &wav, FdSink::write, &fd_sink, &options)
                 : orlex_encode_stream(WavImage::read, &wav, Sink::write, &object_sink, &options);
    if (fd >= 0 && status == ORLEX_OK && ::fsync(fd) != 0 && errno != EINVAL) {
      fd_sink.os_error = errno;
      status = ORLEX_OUTPUT_NOT_WRITTEN;
    }
    if (fd >= 0 && status != ORLEX_OK) ::unlink(path.c_str());  // nothing left behind
  }
  python.raise_if_any();
  if (status == ORLEX_WRITE_FAILED && fd >= 0) status = ORLEX_OUTPUT_NOT_WRITTEN;
  return py::make_tuple(int{status}, os_text(fd_sink.os_error));
}

py::dict info_dict(const orlex_info& info) {
  py::dict d;
  d["mode"] = info.mode;
  d["channels"] = info.channels;
  d["sample_rate"] = info.sample_rate;
  d["bits_per_sample"] = info.bits_per_sample;
  d["data_size"] = info.data_size;
  d["duration_seconds"] = info.duration_seconds;
  d["blocks"] = info.blocks;
  d["blocks_present"] = info.blocks_present;
  d["extra_chunk_size"] = info.extra_chunk_size;
  d["trailing_size"] = info.trailing_size;
  d["file_size"] = info.file_size;
  d["damaged_length"] = info.damaged_length != 0;
  d["damaged_at_block"] = info.damaged_at_block;
  return d;
}

// (status, OS error text or "", dict of the header and records or None). A path is inspected
// where it lies; a file object is read whole first.
py::tuple inspect(py::object file) {
  orlex_info info;
  orlex_info_init(&info);
  orlex_status status;
  if (py::isinstance<py::bytes>(file)) {
    const std::string path = file.cast<std::string>();
    Source probe;  // opened only to tell why it cannot be read
    if (!probe.open(file))
      return py::make_tuple(int{ORLEX_CONTAINER_COULD_NOT_READ}, os_text(probe.os_error),
                            py::none());
    py::gil_scoped_release released;
    status = orlex_inspect_file(path.c_str(), &info);
  } else {
    py::bytes image = file.attr("read")();
    const std::string_view bytes = image;
    py::gil_scoped_release released;
    status =
        orlex_inspect_buffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info);
  }
  if (status != ORLEX_OK) return py::make_tuple(int{status}, "", py::none());
  return py::make_tuple(int{status}, "", info_dict(info));
}

}  // namespace

PYBIND11_MODULE(_orlex, m) {
  m.doc() = "The coding calls of the orlex package, over liborlex (use the package, not this).";
  // The statuses by name (without "ORLEX_"), in the order of orlex.h.
  py::list statuses;
  statuses.append(py::make_tuple("OK", int{ORLEX_OK}));
  statuses.append(py::make_tuple("DAMAGED", int{ORLEX_DAMAGED}));
  statuses.append(py::make_tuple("WAV_COULD_NOT_READ", int{ORLEX_WAV_COULD_NOT_READ}));
  statuses.append(py::make_tuple("NOT_WAV", int{ORLEX_NOT_WAV}));
  statuses.append(py::make_tuple("WAV_TOO_SMALL", int{ORLEX_WAV_TOO_SMALL}));
  statuses.append(py::make_tuple("WAV_HEADER_CUT", int{ORLEX_WAV_HEADER_CUT}));
  statuses.append(py::make_tuple("WAV_FORMAT_CHUNK_SIZE", int{ORLEX_WAV_FORMAT_CHUNK_SIZE}));
  statuses.append(py::make_tuple("WAV_NOT_PCM", int{ORLEX_WAV_NOT_PCM}));
  statuses.append(py::make_tuple("WAV_NOT_STEREO", int{ORLEX_WAV_NOT_STEREO}));
  statuses.append(py::make_tuple("WAV_NOT_16_BIT", int{ORLEX_WAV_NOT_16_BIT}));
  statuses.append(py::make_tuple("WAV_CHUNK_TOO_LONG", int{ORLEX_WAV_CHUNK_TOO_LONG}));
  statuses.append(py::make_tuple("WAV_EMPTY_CHUNK", int{ORLEX_WAV_EMPTY_CHUNK}));
  statuses.append(py::make_tuple("WAV_PAD_BYTE", int{ORLEX_WAV_PAD_BYTE}));
  statuses.append(py::make_tuple("WAV_SECOND_CHUNK", int{ORLEX_WAV_SECOND_CHUNK}));
  statuses.append(py::make_tuple("WAV_DATA_CUT", int{ORLEX_WAV_DATA_CUT}));
  statuses.append(py::make_tuple("WAV_SHRANK", int{ORLEX_WAV_SHRANK}));
  statuses.append(py::make_tuple("WAV_CHUNK_BEFORE_FORMAT", int{ORLEX_WAV_CHUNK_BEFORE_FORMAT}));
  statuses.append(py::make_tuple("WAV_EXTENSIBLE", int{ORLEX_WAV_EXTENSIBLE}));
  statuses.append(py::make_tuple("WAV_STREAMED", int{ORLEX_WAV_STREAMED}));
  statuses.append(py::make_tuple("CONTAINER_COULD_NOT_READ", int{ORLEX_CONTAINER_COULD_NOT_READ}));
  statuses.append(py::make_tuple("NOT_ORLEX", int{ORLEX_NOT_ORLEX}));
  statuses.append(py::make_tuple("CONTAINER_HEADER_CUT", int{ORLEX_CONTAINER_HEADER_CUT}));
  statuses.append(py::make_tuple("CONTAINER_BAD_MODE", int{ORLEX_CONTAINER_BAD_MODE}));
  statuses.append(py::make_tuple("CONTAINER_NOT_STEREO", int{ORLEX_CONTAINER_NOT_STEREO}));
  statuses.append(py::make_tuple("CONTAINER_NOT_16_BIT", int{ORLEX_CONTAINER_NOT_16_BIT}));
  statuses.append(py::make_tuple("CONTAINER_CHUNK_TOO_LONG", int{ORLEX_CONTAINER_CHUNK_TOO_LONG}));
  statuses.append(py::make_tuple("CONTAINER_TOO_LARGE", int{ORLEX_CONTAINER_TOO_LARGE}));
  statuses.append(py::make_tuple("CONTAINER_NOT_PCM", int{ORLEX_CONTAINER_NOT_PCM}));
  statuses.append(py::make_tuple("OUTPUT_NOT_CREATED", int{ORLEX_OUTPUT_NOT_CREATED}));
  statuses.append(py::make_tuple("OUTPUT_NOT_WRITTEN", int{ORLEX_OUTPUT_NOT_WRITTEN}));
  statuses.append(py::make_tuple("OUTPUT_UNKNOWN", int{ORLEX_OUTPUT_UNKNOWN}));
  statuses.append(py::make_tuple("FOLDER_NOT_LISTED", int{ORLEX_FOLDER_NOT_LISTED}));
  statuses.append(py::make_tuple("OUT_OF_MEMORY", int{ORLEX_OUT_OF_MEMORY}));
  statuses.append(py::make_tuple("INVALID_ARGUMENT", int{ORLEX_INVALID_ARGUMENT}));
  statuses.append(py::make_tuple("CANCELLED", int{ORLEX_CANCELLED}));
  statuses.append(py::make_tuple("READ_FAILED", int{ORLEX_READ_FAILED}));
  statuses.append(py::make_tuple("WRITE_FAILED", int{ORLEX_WRITE_FAILED}));
  statuses.append(py::make_tuple("OUTPUT_IS_INPUT", int{ORLEX_OUTPUT_IS_INPUT}));
  statuses.append(py::make_tuple("OUTPUT_IS_WAV", int{ORLEX_OUTPUT_IS_WAV}));
  statuses.append(py::make_tuple("OUTPUT_IS_ORLEX", int{ORLEX_OUTPUT_IS_ORLEX}));
  statuses.append(py::make_tuple("OUTPUT_LINK_NOT_FOLLOWED", int{ORLEX_OUTPUT_LINK_NOT_FOLLOWED}));
  statuses.append(py::make_tuple("OUTPUT_APPEARED", int{ORLEX_OUTPUT_APPEARED}));
  m.attr("STATUSES") = statuses;
  m.def("version", [] { return std::string(orlex_version_string()); });
  m.def("status_message", [](int status) {
    return std::string(orlex_status_message(static_cast<orlex_status>(status)));
  });
  m.def("decode", &decode, py::arg("file"), py::arg("start"), py::arg("stop"), py::arg("as_float"),
        py::arg("threads"), py::arg("check"));
  m.def("test", &test, py::arg("file"), py::arg("threads"));
  m.def("encode", &encode, py::arg("file"), py::arg("samples"), py::arg("sample_rate"),
        py::arg("fast"), py::arg("level"), py::arg("threads"));
  m.def("inspect", &inspect, py::arg("file"));
}
