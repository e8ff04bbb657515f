// The extension orlex._orlex: the Python module's coding calls over liborlex's C interface.
// SPDX-License-Identifier: MIT
//
// Every call releases the GIL while the library codes and takes it back only inside the host
// callbacks that need it: reads and writes of a Python file object, and the progress callback,
// which runs the signal handlers (Ctrl-C) and cancels the call when one raises. An exception
// raised by Python code inside a callback is kept and raised again once the call has returned.
// Library statuses are returned, not raised: the package around this module raises them.
#include <fcntl.h>
#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// The Python exception a callback met, raised again when the library call has returned.
struct PythonError {
  std::optional<py::error_already_set> error;
  // When check_signals next runs the signal handlers (its calls come from one thread).
  std::chrono::steady_clock::time_point next_signal_check{};

  // Called with the GIL held, inside a callback, right after Python code raised.
  void keep() {
    if (!error) error.emplace();
  }
  // Called from a callback's catch block: keeps what was thrown, a pybind11 conversion error
  // (a read() that gave str) as a TypeError. Nothing may cross the library's C frames.
  void keep_thrown() {
    try {
      throw;
    } catch (py::error_already_set& e) {
      e.restore();
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (...) {
      PyErr_SetString(PyExc_RuntimeError, "an unknown C++ exception in a host callback");
    }
    keep();
  }
  void raise_if_any() {
    if (error) {
      py::error_already_set e = std::move(*error);
      error.reset();
      throw e;
    }
  }
};

// The host seek of a file object (paths are opened by the library): the new offset, or -1.
long long seek_file(py::object& file, PythonError* python, long long offset, int whence) {
  py::gil_scoped_acquire gil;
  try {
    return file.attr("seek")(offset, whence).cast<long long>();
  } catch (...) {
    python->keep_thrown();
    return -1;
  }
}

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

  // A path (bytes) is opened here; false, with os_error set, when it cannot be or is a folder.
  bool open(py::object what) {
    if (!py::isinstance<py::bytes>(what)) {
      file = std::move(what);
      return true;
    }
    fd = ::open(what.cast<std::string>().c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = EISDIR;
    }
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
        view.attr("release")();  // the buffer is the library's: no reference may outlive the call
        if (got.is_none()) return 0;  // a non-blocking stream with nothing yet: taken as the end
        const long long n = got.cast<long long>();
        return n < 0 || static_cast<size_t>(n) > size ? -1 : n;
      }
      py::bytes got = self->file.attr("read")(size);
      const std::string_view bytes = got;
      if (bytes.size() > size) return -1;
      std::memcpy(buffer, bytes.data(), bytes.size());
      return static_cast<long long>(bytes.size());
    } catch (...) {
      self->python->keep_thrown();
      return -1;
    }
  }

  static long long seek(void* context, long long offset, int whence) {
    auto* self = static_cast<Source*>(context);
    return seek_file(self->file, self->python, offset, whence);
  }
};

// Where bytes go: a Python binary file object (written with the GIL) or nowhere (a test run).
struct Sink {
  py::object file;  // None: the bytes are dropped
  PythonError* python = nullptr;

  static long long seek(void* context, long long offset, int whence) {
    auto* self = static_cast<Sink*>(context);
    return seek_file(self->file, self->python, offset, whence);
  }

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
        view.attr("release")();
        const size_t n = got.is_none() ? size : got.cast<size_t>();
        if (n == 0 || n > size) return 1;
        at += n;
        size -= n;
      }
      return 0;
    } catch (...) {
      self->python->keep_thrown();
      return 1;
    }
  }
};

// The thread that runs Python's signal handlers (the main thread), set at import: from any
// other, PyErr_CheckSignals runs none, so a call there never needs the GIL for them.
unsigned long signal_thread = 0;
// At most this often a call takes the GIL to run the handlers: a block of a read on many
// threads takes a fraction of it, and another Python thread may hold the GIL for a switch
// interval (5 ms) each time.
constexpr std::chrono::milliseconds kSignalInterval{10};

// The progress callback: gives Python's signal handlers their turn; a handler that raises
// (KeyboardInterrupt) cancels the call.
int check_signals(void* context, uint64_t, uint64_t) {
  auto* python = static_cast<PythonError*>(context);
  if (PyThread_get_thread_ident() != signal_thread) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (now < python->next_signal_check) return 0;
  python->next_signal_check = now + kSignalInterval;
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() == 0) return 0;
  python->keep();
  return 1;
}

// Where the arrays of the reads come from. Above glibc's largest mmap threshold (32 MiB) every
// allocation is a fresh mapping, whose pages a read faults in on its first writes (huge pages, as
// numpy asks for them, are faulted one after another whatever the threads), which costs about a
// quarter of a read of such a file on many threads. Arrays that large are made here instead, in
// mappings that go back, when the array dies, to a small store of at most kMostBuffers of them
// (kMostBytes in all) for the next read of about their size. Smaller arrays come from numpy: the
// heap keeps their pages for the next one.
class ResultStore {
 public:
  static constexpr size_t kLeast = size_t{32} << 20;
  static constexpr size_t kMostBytes = size_t{64} << 20;
  static constexpr size_t kMostBuffers = 2;
  static constexpr size_t kHuge = size_t{2} << 20;

  struct Buffer {
    void* at = nullptr;
    size_t size = 0;
  };

  // A buffer of at least `bytes`: a kept one of at most twice that, else a new mapping (at = null
  // when none can be made). Its bytes are what the last array left in it.
  Buffer take(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The smallest that fits; of equal ones, the one given last (its pages the warmest).
      size_t best = kept_.size();
      for (size_t i = kept_.size(); i-- > 0;)
        if (kept_[i].size >= bytes && kept_[i].size / 2 <= bytes &&
            (best == kept_.size() || kept_[i].size < kept_[best].size))
          best = i;
      if (best < kept_.size()) {
        const Buffer b = kept_[best];
        kept_.erase(kept_.begin() + static_cast<ptrdiff_t>(best));
        bytes_ -= b.size;
        return b;
      }
    }
    return map(bytes);
  }

  // Keeps `b` for a later take when there is room, else unmaps it.
  void give(Buffer b) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (bytes_ + b.size <= kMostBytes && kept_.size() < kMostBuffers) {
        kept_.push_back(b);
        bytes_ += b.size;
        return;
      }
    }
    ::munmap(b.at, b.size);
  }

  // The kept buffers: (address, size) each.
  std::vector<std::pair<uintptr_t, size_t>> kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<uintptr_t, size_t>> out;
    for (const Buffer& b : kept_) out.emplace_back(reinterpret_cast<uintptr_t>(b.at), b.size);
    return out;
  }

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  // A mapping of whole huge pages starting at a huge page's boundary, so that all of it may be
  // backed by them.
  static Buffer map(size_t bytes) {
    const size_t size = (bytes + kHuge - 1) / kHuge * kHuge;
    void* const got =
        ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) return {};
    const auto start = reinterpret_cast<uintptr_t>(got);
    const uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
    if (aligned > start) ::munmap(got, aligned - start);
    ::munmap(reinterpret_cast<void*>(aligned + size), start + kHuge - aligned);  // never 0 bytes
    void* const at = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(at, size, MADV_HUGEPAGE);
#endif
    return {at, size};
  }

  std::mutex mutex_;
  std::vector<Buffer> kept_;
  size_t bytes_ = 0;
};

ResultStore& result_store() {
  // Never destroyed: arrays may die after the module's teardown, and a child forked while
  // another thread takes or gives gets the lock free (its buffers are its own copies).
  static ResultStore* const store = new ResultStore;
  static const int forked =
      pthread_atfork([] { store->lock(); }, [] { store->unlock(); }, [] { store->unlock(); });
  static_cast<void>(forked);
  return *store;
}

// A new C-contiguous array of `frames` pairs of int16 (float32 with `as_float`) for a read to
// fill: from the store when it is that large (its base a capsule that gives the memory back
// when the array dies), else from numpy. Its samples are not initialised.
py::array result_array(size_t frames, bool as_float) {
  const py::dtype dtype = as_float ? py::dtype::of<float>() : py::dtype::of<int16_t>();
  const std::vector<ssize_t> shape{static_cast<ssize_t>(frames), 2};
  const size_t bytes = frames * 2 * static_cast<size_t>(dtype.itemsize());
  if (bytes < ResultStore::kLeast) return py::array(dtype, shape);
  auto* const buffer = new ResultStore::Buffer(result_store().take(bytes));
  if (buffer->at == nullptr) {
    delete buffer;
    return py::array(dtype, shape);  // numpy's own memory then, or its MemoryError
  }
  py::capsule owner(buffer, [](void* p) {
    auto* const b = static_cast<ResultStore::Buffer*>(p);
    result_store().give(*b);
    delete b;
  });
  return py::array(dtype, shape, {}, buffer->at, owner);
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

// An open decoder object: seeks to any sample pair and reads pairs into numpy arrays. Its calls
// release the GIL and then take the object's lock, so that two Python threads never use the
// library's object at once, and a callback that needs the GIL can always have it.
class DecoderHandle {
 public:
  // (status, OS error text, handle or None).
  static py::tuple open(py::object file, unsigned threads, bool check) {
    auto handle = std::unique_ptr<DecoderHandle>(new DecoderHandle(threads, check));
    orlex_status status;
    struct stat st;
    const bool is_path = py::isinstance<py::bytes>(file);
    if (is_path && ::stat(file.cast<std::string>().c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
      // A FIFO or a device: read on from its start, as a stream that cannot seek.
      if (!handle->source_.open(file))
        return py::make_tuple(int{ORLEX_CONTAINER_COULD_NOT_READ},
                              os_text(handle->source_.os_error), py::none());
      py::gil_scoped_release released;
      status = orlex_decoder_open(Source::read, nullptr, &handle->source_, &handle->options_,
                                  &handle->decoder_);
    } else if (is_path) {
      const std::string path = file.cast<std::string>();
      {
        py::gil_scoped_release released;
        status = orlex_decoder_open_file(path.c_str(), &handle->options_, &handle->decoder_);
      }
      if (status == ORLEX_CONTAINER_COULD_NOT_READ) {
        Source probe;  // opened only to tell why the library could not
        if (!probe.open(file))
          return py::make_tuple(int{status}, os_text(probe.os_error), py::none());
      }
    } else {
      handle->source_.file = file;
      const bool seekable = py::hasattr(file, "seek") && (!py::hasattr(file, "seekable") ||
                                                          file.attr("seekable")().cast<bool>());
      py::gil_scoped_release released;
      status = orlex_decoder_open(Source::read, seekable ? Source::seek : nullptr, &handle->source_,
                                  &handle->options_, &handle->decoder_);
    }
    handle->python_.raise_if_any();
    if (status != ORLEX_OK) return py::make_tuple(int{status}, "", py::none());
    orlex_decoder_info_init(&handle->info_);
    orlex_decoder_get_info(handle->decoder_, &handle->info_);
    return py::make_tuple(int{status}, "", py::cast(std::move(handle)));
  }

  DecoderHandle(const DecoderHandle&) = delete;
  DecoderHandle& operator=(const DecoderHandle&) = delete;
  ~DecoderHandle() { orlex_decoder_close(decoder_); }

  uint64_t frames() const { return info_.sample_pairs; }
  unsigned sample_rate() const { return info_.sample_rate; }
  int mode() const { return info_.mode; }
  uint32_t blocks() const { return info_.blocks; }
  uint32_t blocks_placed() const { return info_.blocks_placed; }
  bool checked() const { return info_.checked != 0; }
  bool closed() const { return decoder_ == nullptr; }

  uint64_t tell() {
    Locked locked(this);
    return orlex_decoder_tell(decoder_);
  }

  int seek(uint64_t pair) {
    Locked locked(this);
    return orlex_decoder_seek(decoder_, pair);
  }

  // Reads up to len(out) pairs into `out`, a C-contiguous int16 or float32 array of shape
  // (n, 2): (status, pairs read, damaged blocks).
  py::tuple read_into(py::array out) {
    const bool as_float = py::isinstance<py::array_t<float>>(out);
    if (!(as_float || py::isinstance<py::array_t<int16_t>>(out)) || out.ndim() != 2 ||
        out.shape(1) != 2 || !(out.flags() & py::array::c_style) || !out.writeable())
      throw py::value_error("out must be a writable C-contiguous int16 or float32 (n, 2) array");
    void* const at = out.mutable_data();
    const auto pairs = static_cast<size_t>(out.shape(0));
    size_t done = 0;
    orlex_status status = ORLEX_OK;
    {
      Locked locked(this);
      damage_.blocks.clear();
      // Straight into the array, floats converted where the samples are decoded.
      while (done < pairs) {
        size_t got = 0;
        const orlex_status s =
            as_float ? orlex_decoder_read_float(decoder_, static_cast<float*>(at) + 2 * done,
                                                pairs - done, &got)
                     : orlex_decoder_read(decoder_, static_cast<int16_t*>(at) + 2 * done,
                                          pairs - done, &got);
        done += got;
        if (s == ORLEX_DAMAGED) {
          status = ORLEX_DAMAGED;
        } else if (s != ORLEX_OK) {
          status = s;
          break;
        }
        if (got == 0) break;  // the end of the audio
      }
    }
    python_.raise_if_any();
    return py::make_tuple(int{status}, done, damage_.to_list());
  }

  void close() {  // again: nothing
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(mutex_);
    orlex_decoder_close(std::exchange(decoder_, nullptr));
  }

 private:
  DecoderHandle(unsigned threads, bool check) {
    source_.python = &python_;
    orlex_decoder_options_init(&options_);
    options_.threads = threads;
    options_.check = check ? 1 : 0;
    options_.on_damage = DamageList::add;
    options_.damage_context = &damage_;
    options_.progress = check_signals;
    options_.progress_context = &python_;
  }

  // Without the GIL, the object's lock held; a closed object raises ValueError.
  struct Locked {
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock;
    explicit Locked(DecoderHandle* self) : lock(self->mutex_) {
      if (self->decoder_ == nullptr) throw py::value_error("I/O operation on a closed Decoder");
    }
  };

  PythonError python_;
  Source source_;
  DamageList damage_;
  orlex_decoder_options options_;
  orlex_decoder_info info_;
  orlex_decoder* decoder_ = nullptr;
  std::mutex mutex_;
};

// Encodes `samples` (C-contiguous int16 of shape (frames, 2)) at `sample_rate` into `file`: a
// path (bytes; an existing file there is kept unless `overwrite`, and a WAV file always) or a
// binary file object (seeked back to its header when it can seek). The pairs go to the
// encoder object a block at a time, and Python's signal handlers run between blocks: Ctrl-C
// stops the call and, for a path, leaves nothing behind. Returns the status.
int encode(py::object file, py::array_t<int16_t, py::array::c_style> samples, uint32_t sample_rate,
           bool fast, int level, unsigned threads, bool overwrite) {
  if (samples.ndim() != 2 || samples.shape(1) != 2)
    throw py::value_error("samples must have the shape (frames, 2)");
  PythonError python;
  Sink sink;
  sink.python = &python;
  orlex_encode_options options;
  orlex_encode_options_init(&options);
  options.fast = fast ? 1 : 0;
  options.level = level;
  options.threads = threads;
  options.keep_existing = overwrite ? 0 : 1;
  orlex_encoder* encoder = nullptr;
  orlex_status status;
  if (py::isinstance<py::bytes>(file)) {
    const std::string path = file.cast<std::string>();
    py::gil_scoped_release released;
    status = orlex_encoder_open_file(path.c_str(), sample_rate, &options, &encoder);
  } else {
    sink.file = file;
    const bool seekable = py::hasattr(file, "seek") &&
                          (!py::hasattr(file, "seekable") || file.attr("seekable")().cast<bool>());
    py::gil_scoped_release released;
    status = orlex_encoder_open(Sink::write, seekable ? Sink::seek : nullptr, &sink, sample_rate,
                                &options, &encoder);
  }
  const int16_t* at = samples.data();
  size_t left = static_cast<size_t>(samples.shape(0));
  constexpr size_t kPiece = 262144;  // pairs: one block of the format
  while (status == ORLEX_OK && left > 0) {
    const size_t n = std::min(left, kPiece);
    {
      py::gil_scoped_release released;
      status = orlex_encoder_write(encoder, at, n);
    }
    at += 2 * n;
    left -= n;
    if (status == ORLEX_OK && PyErr_CheckSignals() != 0) {
      python.keep();
      status = ORLEX_CANCELLED;
    }
  }
  {
    py::gil_scoped_release released;
    if (status == ORLEX_OK) status = orlex_encoder_finish(encoder);
    orlex_encoder_close(encoder);  // without a finish, a path is left as it was
  }
  python.raise_if_any();
  return int{status};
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
  signal_thread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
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
  statuses.append(py::make_tuple("WAV_CHUNK_NOT_LIST", int{ORLEX_WAV_CHUNK_NOT_LIST}));
  statuses.append(py::make_tuple("WAV_TOO_LARGE", int{ORLEX_WAV_TOO_LARGE}));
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
  statuses.append(py::make_tuple("SEEK_FAILED", int{ORLEX_SEEK_FAILED}));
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
  py::class_<DecoderHandle>(m, "Decoder")
      .def_static("open", &DecoderHandle::open, py::arg("file"), py::arg("threads"),
                  py::arg("check"))
      .def_property_readonly("frames", &DecoderHandle::frames)
      .def_property_readonly("sample_rate", &DecoderHandle::sample_rate)
      .def_property_readonly("mode", &DecoderHandle::mode)
      .def_property_readonly("blocks", &DecoderHandle::blocks)
      .def_property_readonly("blocks_placed", &DecoderHandle::blocks_placed)
      .def_property_readonly("checked", &DecoderHandle::checked)
      .def_property_readonly("closed", &DecoderHandle::closed)
      .def("tell", &DecoderHandle::tell)
      .def("seek", &DecoderHandle::seek, py::arg("pair"))
      .def("read_into", &DecoderHandle::read_into, py::arg("out"))
      .def("close", &DecoderHandle::close);
  m.def("result_array", &result_array, py::arg("frames"), py::arg("as_float"));
  m.def("kept_result_buffers", [] { return result_store().kept(); });
  m.def("test", &test, py::arg("file"), py::arg("threads"));
  m.def("encode", &encode, py::arg("file"), py::arg("samples"), py::arg("sample_rate"),
        py::arg("fast"), py::arg("level"), py::arg("threads"), py::arg("overwrite"));
  m.def("inspect", &inspect, py::arg("file"));
}
