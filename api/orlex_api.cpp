// The public C interface over the encoder and decoder: results as status values, nothing printed.
// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "api/host_stream.h"
#include "api/inspect.h"
#include "common/io/block_pipeline.h"
#include "common/io/progress_reader.h"
#include "common/io/status.h"
#include "decoder/decode_file.h"
#include "encoder/channel_search.h"
#include "encoder/encode_file.h"
#include "include/orlex/orlex.h"

namespace orlex::api {
namespace {

// Threads of the original calls: 0 counts as 1.
uint16_t clamp_threads(unsigned threads) {
  // Limits the value before narrowing it; a bare cast to 16 bits would turn 65536 into 0 threads.
  return static_cast<uint16_t>(threads < 1 ? 1 : threads > kMaxThreads ? kMaxThreads : threads);
}

// Threads of the option structs: 0 asks for every hardware thread.
uint16_t option_threads(unsigned threads) {
  // hardware_concurrency() may return 0 when the number is unknown; clamp_threads then makes it 1.
  return clamp_threads(threads ? threads : std::thread::hardware_concurrency());
}

Mode mode_of(int fast) {
  return fast ? Mode::fast : Mode::normal;
}

// Levels pass from the C interface to the encoder as plain numbers, without translation, so the
// two sets of constants must agree; a change on one side alone stops the build.
static_assert(ORLEX_LEVEL_BEST == kMaxLevel && ORLEX_LEVEL_DEFAULT == kLevelFixed &&
              ORLEX_LEVEL_CHEAP == kLevelCheap);

bool level_valid(int level) {
  return level >= ORLEX_LEVEL_DEFAULT && level <= ORLEX_LEVEL_BEST;
}

// The result can be called even when on_damage is NULL; the check inside then drops the report.
// Both pointers are captured by value, so context must stay valid for as long as reports can
// arrive.
CorruptBlockReport report_of(orlex_damage_fn on_damage, void* context) {
  return [on_damage, context](uint32_t block, uint32_t length) {
    if (on_damage) on_damage(context, block, length);
  };
}

// The run's settings, from the option structs (NULL: defaults).
struct EncodeRun {
  Mode mode = Mode::normal;
  int level = ORLEX_LEVEL_DEFAULT;  // checked against ORLEX_LEVEL_DEFAULT .. ORLEX_LEVEL_BEST
  uint16_t threads = 1;
  Progress progress;
};

struct DecodeRun {
  uint16_t threads = 1;
  // A callable that does nothing, not an empty function, so it can be invoked without a check.
  CorruptBlockReport report = report_of(nullptr, nullptr);
  Progress progress;
};

EncodeRun encode_run(const orlex_encode_options* options) {
  orlex_encode_options o;
  orlex_encode_options_init(&o);
  // Replaces the whole struct, defaults included, so the caller's struct has to be initialised
  // first. One that is merely zeroed asks for every hardware thread, where the init function sets
  // 1.
  if (options) o = *options;
  return {mode_of(o.fast), o.level, option_threads(o.threads), {o.progress, o.progress_context}};
}

DecodeRun decode_run(const orlex_decode_options* options) {
  orlex_decode_options o;
  orlex_decode_options_init(&o);
  if (options) o = *options;
  return {option_threads(o.threads),
          report_of(o.on_damage, o.damage_context),
          {o.progress, o.progress_context}};
}

// The gate of an option struct (empty without one); it starts from the struct's keep_existing.
template <typename Options>
OutputGate gate_of(const Options* options) {
  // Without a callback there is no gate, and keep_existing then acts only through the separate
  // argument that the file calls pass.
  if (!options || !options->before_output) return {};
  // Copies the three values out of the options, so the gate does not depend on the struct after
  // this returns.
  return [fn = options->before_output, context = options->before_output_context,
          keep = options->keep_existing](bool& keep_existing) {
    // The C callback sees the setting as an int, 1 or 0, and may change it. Any nonzero value
    // reads back as true, and the change is handed on whatever the verdict is.
    int k = keep ? 1 : 0;
    const orlex_status verdict = fn(context, &k);
    keep_existing = k != 0;
    return verdict;
  };
}

// Runs `work`, turning the failures that travel up as exceptions into their status.
template <typename Work>
orlex_status run_guarded(Work work) {
  // Every call below that does real work runs inside this, so the exceptions named here reach a C
  // caller as a status and do not unwind through its frames.
  try {
    return work();
  } catch (const FileFailure& failure) {
    return failure.status();
  } catch (const std::bad_alloc&) {
    return ORLEX_OUT_OF_MEMORY;
  } catch (const std::system_error&) {  // a worker thread could not be started
    return ORLEX_OUT_OF_MEMORY;
  }
}

}  // namespace
}  // namespace orlex::api

using namespace orlex;
using namespace orlex::api;

extern "C" {

const char* orlex_version_string(void) {
  return ORLEX_VERSION_STRING;
}

unsigned orlex_version_number(void) {
  return ORLEX_VERSION_NUMBER;
}

const char* orlex_status_message(orlex_status status) {
  return orlex::status_message(status).data();  // the texts are NUL-terminated literals
}

void orlex_encode_options_init(orlex_encode_options* options) {
  if (!options) return;
  *options = orlex_encode_options{};
  options->level = ORLEX_LEVEL_DEFAULT;
  // Set explicitly because the 0 left by the clearing above would mean every hardware thread.
  options->threads = 1;
}

void orlex_decode_options_init(orlex_decode_options* options) {
  if (!options) return;
  *options = orlex_decode_options{};
  options->threads = 1;
}

orlex_status orlex_encode_stream(orlex_read_fn read, void* read_context, orlex_write_fn write,
                                 void* write_context, const orlex_encode_options* options) {
  // Checked before any callback runs. The level needs a check only when options are given, since
  // the defaults lie within the range.
  if (!read || !write || (options && !level_valid(options->level))) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const EncodeRun run = encode_run(options);
    HostReader host_in(read, read_context);
    // Input travels from the host callback through HostReader and this wrapper to the encoder, so
    // progress follows what the encoder reads.
    ProgressReader in(host_in, run.progress);
    HostWriter out(write, write_context);
    encode_stream(in, out, run.mode, run.threads, run.level);
    return ORLEX_OK;
  });
}

orlex_status orlex_decode_stream(orlex_read_fn read, void* read_context, orlex_write_fn write,
                                 void* write_context, const orlex_decode_options* options) {
  if (!read || !write) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const DecodeRun run = decode_run(options);
    HostReader host_in(read, read_context);
    ProgressReader in(host_in, run.progress);
    HostWriter out(write, write_context);
    // Damage comes back as false, not as an exception, and has its own status; failures that throw
    // are translated by run_guarded.
    return decode_stream(in, out, run.threads, run.report) ? ORLEX_OK : ORLEX_DAMAGED;
  });
}

orlex_status orlex_encode_file_with(const char* wav_path, const char* orlex_path,
                                    const orlex_encode_options* options) {
  if (!wav_path || !orlex_path || (options && !level_valid(options->level)))
    return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const EncodeRun run = encode_run(options);
    // keep_existing is used twice: inverted as an argument here, and as the starting value of the
    // gate. With NULL options the argument is true and the gate is empty; with keep_existing set
    // the argument is false.
    orlex::encode_file(wav_path, orlex_path, run.mode, run.threads, run.level, run.progress,
                       !(options && options->keep_existing), gate_of(options));
    return ORLEX_OK;
  });
}

orlex_status orlex_decode_file_with(const char* orlex_path, const char* wav_path,
                                    const orlex_decode_options* options) {
  if (!orlex_path || !wav_path) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const DecodeRun run = decode_run(options);
    // The output settings follow the same scheme as in orlex_encode_file_with.
    const bool sound =
        orlex::decode_file(orlex_path, wav_path, run.threads, run.report, run.progress,
                           !(options && options->keep_existing), gate_of(options));
    return sound ? ORLEX_OK : ORLEX_DAMAGED;
  });
}

orlex_status orlex_encode_file(const char* wav_path, const char* orlex_path, int fast,
                               unsigned threads) {
  if (!wav_path || !orlex_path) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    // Here 0 threads means one, unlike in the option structs. Level, progress and gate are left to
    // the defaults of encode_file.
    orlex::encode_file(wav_path, orlex_path, mode_of(fast), clamp_threads(threads));
    return ORLEX_OK;
  });
}

orlex_status orlex_decode_file(const char* orlex_path, const char* wav_path, unsigned threads,
                               orlex_damage_fn on_damage, void* context) {
  if (!orlex_path || !wav_path) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    // A NULL on_damage is accepted: the blocks go unreported, but the returned status still tells
    // of the damage.
    const bool sound = orlex::decode_file(orlex_path, wav_path, clamp_threads(threads),
                                          report_of(on_damage, context));
    return sound ? ORLEX_OK : ORLEX_DAMAGED;
  });
}

orlex_status orlex_encode_buffer(const uint8_t* wav, size_t wav_size, int fast, unsigned threads,
                                 uint8_t** out, size_t* out_size) {
  // A NULL input is accepted only with size 0, which leaves it to the encoder to judge the empty
  // input. Both output pointers are required.
  if ((!wav && wav_size) || !out || !out_size) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    MemoryReader in(wav, wav_size);
    MallocWriter image;
    encode_stream(in, image, mode_of(fast), clamp_threads(threads));
    // Reached only when encoding succeeded; if it throws, *out and *out_size keep whatever the
    // caller had in them.
    image.release(out, out_size);
    return ORLEX_OK;
  });
}

orlex_status orlex_decode_buffer(const uint8_t* orlex, size_t orlex_size, unsigned threads,
                                 orlex_damage_fn on_damage, void* context, uint8_t** out,
                                 size_t* out_size) {
  if ((!orlex && orlex_size) || !out || !out_size) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    MemoryReader in(orlex, orlex_size);
    MallocWriter image;
    const bool sound =
        decode_stream(in, image, clamp_threads(threads), report_of(on_damage, context));
    // Handed over before the verdict is looked at, so the caller receives a buffer with
    // ORLEX_DAMAGED too and must free it in that case as well.
    image.release(out, out_size);
    return sound ? ORLEX_OK : ORLEX_DAMAGED;
  });
}

void orlex_free(void* buffer) {
  // Buffers from the two buffer calls come from malloc inside the library, so they are returned
  // here to the same C runtime's free. NULL is allowed and does nothing.
  std::free(buffer);
}

orlex_status orlex_inspect_file(const char* orlex_path, orlex_info* info) {
  if (!orlex_path || !info) return ORLEX_INVALID_ARGUMENT;
  // The guard is needed for a read error met while walking the records, which inspect_file throws.
  // Damaged records are no failure: the status is still ORLEX_OK and the caller has to look at
  // damaged_length.
  return run_guarded([&] { return inspect_file(orlex_path, *info); });
}

orlex_status orlex_inspect_buffer(const uint8_t* orlex, size_t size, orlex_info* info) {
  // As in the buffer calls, NULL with size 0 counts as an empty image, and the header reader
  // decides its status.
  if ((!orlex && size) || !info) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] { return inspect_buffer(orlex, size, *info); });
}

}  // extern "C"
