// The public C interface over the encoder and decoder: results as status values, nothing printed.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "api/call_boundary.h"
#include "api/host_stream.h"
#include "api/inspect.h"
#include "common/io/output_safety.h"
#include "common/io/progress_reader.h"
#include "common/io/status.h"
#include "common/pipeline/block_pipeline.h"
#include "decoder/decode_file.h"
#include "encoder/channel_search.h"
#include "encoder/encode_file.h"
#include "include/orlex/orlex.h"

namespace orlex::api {
namespace {

// The sizes of the first layouts, which stay what they are when fields are added.
constexpr size_t kDecodeOptionsFirst =
    offsetof(orlex_decode_options, before_output_context) + sizeof(void*);
constexpr size_t kInfoFirst = offsetof(orlex_info, damaged_at_block) + sizeof(uint32_t);

Mode mode_of(int fast) {
  return fast ? Mode::fast : Mode::normal;
}

// Levels pass from the C interface to the encoder as plain numbers, without translation, so the
// two sets of constants must agree; a change on one side alone stops the build.
static_assert(ORLEX_LEVEL_BEST == kMaxLevel && ORLEX_LEVEL_DEFAULT == kLevelFixed &&
              ORLEX_LEVEL_CHEAP == kLevelCheap);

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
  WavTaking taking;
  uint64_t input_size = 0;  // stream calls: 0 unknown
};

struct DecodeRun {
  uint16_t threads = 1;
  // A callable that does nothing, not an empty function, so it can be invoked without a check.
  CorruptBlockReport report = report_of(nullptr, nullptr);
  Progress progress;
};

// The run's settings from an option struct that take_struct accepted.
EncodeRun encode_run(const orlex_encode_options& o) {
  EncodeRun run{
      mode_of(o.fast), o.level, clamp_threads(o.threads), {o.progress, o.progress_context}, {},
      o.input_size};
  run.taking.rule = o.plain_header ? WavHeaderRule::plain : WavHeaderRule::exact;
  if (o.on_dropped_chunk)
    run.taking.on_dropped = [fn = o.on_dropped_chunk,
                             context = o.dropped_chunk_context](const DroppedChunk& d) {
      fn(context, d.tag.c_str(), d.size, d.why.c_str());
    };
  return run;
}

DecodeRun decode_run(const orlex_decode_options& o) {
  return {clamp_threads(o.threads),
          report_of(o.on_damage, o.damage_context),
          {o.progress, o.progress_context}};
}

bool take_options(const orlex_decode_options* given, orlex_decode_options& into) {
  orlex_decode_options_init(&into);
  return take_struct(given, kDecodeOptionsFirst, into);
}

// What the options say of a file at the output path: whether it is replaced (a gate decides in
// their place), after the programs' checks of a path whose file may be replaced.
template <typename Options>
bool replace_checked(Conversion conversion, const char* input, const char* output,
                     const Options& o) {
  if (!o.keep_existing || o.before_output) {
    const orlex_status refusal = check_output(conversion, input, output);
    if (refusal != ORLEX_OK) throw FileFailure(refusal);
  }
  return !o.keep_existing;
}

// The gate of an option struct (empty without one); it starts from the struct's keep_existing.
template <typename Options>
OutputGate gate_of(const Options& options) {
  if (!options.before_output) return {};
  return [fn = options.before_output, context = options.before_output_context,
          keep = options.keep_existing](bool& keep_existing) {
    int k = keep ? 1 : 0;
    const orlex_status verdict = fn(context, &k);
    keep_existing = k != 0;
    return verdict;
  };
}

// The most audio a buffer of `size` bytes can hold, the bound of a decode to memory, so that a
// small hostile image cannot make it allocate gigabytes. Every block but the last holds at
// least kBlockSize bytes of PCM, so at least 16 frames in fast mode (more in normal mode), and
// a frame's two channel streams take at least a predictor byte, the coefficients, a class byte
// and a section length each: a sound record of such a block is at least kSmallestBlockRecord
// bytes. After the smallest header the buffer holds at most that many of them, then the last
// block; each gives at most kMaxBlockSize bytes of PCM, the last up to 3 bytes of an incomplete
// sample pair. A larger claim is refused with ORLEX_CONTAINER_TOO_LARGE before anything is
// allocated for it; a cut but real image claims far less than this.
constexpr uint64_t kSmallestChannelStream = 1 + 2 * uint64_t{lpc_order(Mode::fast)} + 1 + 4;
constexpr uint64_t kSmallestBlockRecord =
    kRecordHeaderSize + uint64_t{kBlockSize / kFrameSizeFast} * 2 * kSmallestChannelStream;
static_assert(kSmallestBlockRecord == 328);

uint32_t buffer_data_bound(size_t size) {
  const uint64_t full_blocks = size > kContainerHeaderSize
                                   ? (uint64_t{size} - kContainerHeaderSize) / kSmallestBlockRecord
                                   : 0;
  return static_cast<uint32_t>(
      std::min<uint64_t>(UINT32_MAX, (full_blocks + 1) * kMaxBlockSize + kBytesPerPair - 1));
}

// Fills a whole result by `fill` and copies the part the caller's layout holds (its
// struct_size kept), on ORLEX_OK only.
template <typename Fill>
orlex_status give_info(orlex_info* info, Fill fill) {
  orlex_info whole;
  orlex_info_init(&whole);
  const orlex_status status = fill(whole);
  if (status != ORLEX_OK) return status;
  give_struct(whole, info);
  return status;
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
  options->struct_size = sizeof *options;
  options->level = ORLEX_LEVEL_DEFAULT;
  options->threads = 1;
  options->keep_existing = 1;
}

void orlex_decode_options_init(orlex_decode_options* options) {
  if (!options) return;
  *options = orlex_decode_options{};
  options->struct_size = sizeof *options;
  options->threads = 1;
  options->keep_existing = 1;
}

void orlex_info_init(orlex_info* info) {
  if (!info) return;
  *info = orlex_info{};
  info->struct_size = sizeof *info;
}

orlex_status orlex_encode_stream(orlex_read_fn read, void* read_context, orlex_write_fn write,
                                 void* write_context, const orlex_encode_options* options) {
  orlex_encode_options o;
  if (!read || !write || !take_options(options, o)) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const EncodeRun run = encode_run(o);
    HostReader host_in(read, read_context);
    host_in.set_size(run.input_size);
    ProgressReader in(host_in, run.progress);
    HostWriter out(write, write_context);
    encode_stream(in, out, run.mode, run.threads, run.level, run.taking);
    return ORLEX_OK;
  });
}

orlex_status orlex_decode_stream(orlex_read_fn read, void* read_context, orlex_write_fn write,
                                 void* write_context, const orlex_decode_options* options) {
  orlex_decode_options o;
  if (!read || !write || !take_options(options, o)) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const DecodeRun run = decode_run(o);
    HostReader host_in(read, read_context, o.seek);
    ProgressReader in(host_in, run.progress);
    HostWriter out(write, write_context);
    return decode_stream(in, out, run.threads, run.report) ? ORLEX_OK : ORLEX_DAMAGED;
  });
}

orlex_status orlex_encode_file_with(const char* wav_path, const char* orlex_path,
                                    const orlex_encode_options* options) {
  orlex_encode_options o;
  if (!wav_path || !orlex_path || !take_options(options, o)) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const EncodeRun run = encode_run(o);
    const bool replace = replace_checked(Conversion::encode, wav_path, orlex_path, o);
    orlex::encode_file(wav_path, orlex_path, run.mode, run.threads, run.level, run.progress,
                       replace, gate_of(o), run.taking);
    return ORLEX_OK;
  });
}

orlex_status orlex_locate_wav_data(const char* wav_path, int plain_header, uint64_t* data_offset,
                                   uint64_t* data_size) {
  if (!wav_path || !data_offset || !data_size) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const WavDataExtent extent =
        locate_wav_data(wav_path, plain_header ? WavHeaderRule::plain : WavHeaderRule::exact);
    *data_offset = extent.offset;
    *data_size = extent.size;
    return ORLEX_OK;
  });
}

orlex_status orlex_decode_file_with(const char* orlex_path, const char* wav_path,
                                    const orlex_decode_options* options) {
  orlex_decode_options o;
  if (!orlex_path || !wav_path || !take_options(options, o)) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const DecodeRun run = decode_run(o);
    const bool replace = replace_checked(Conversion::decode, orlex_path, wav_path, o);
    const bool sound = orlex::decode_file(orlex_path, wav_path, run.threads, run.report,
                                          run.progress, replace, gate_of(o));
    return sound ? ORLEX_OK : ORLEX_DAMAGED;
  });
}

orlex_status orlex_encode_file(const char* wav_path, const char* orlex_path, int fast,
                               unsigned threads) {
  orlex_encode_options o;
  orlex_encode_options_init(&o);
  o.fast = fast;
  o.threads = threads;
  return orlex_encode_file_with(wav_path, orlex_path, &o);
}

orlex_status orlex_decode_file(const char* orlex_path, const char* wav_path, unsigned threads,
                               orlex_damage_fn on_damage, void* context) {
  orlex_decode_options o;
  orlex_decode_options_init(&o);
  o.threads = threads;
  o.on_damage = on_damage;
  o.damage_context = context;
  return orlex_decode_file_with(orlex_path, wav_path, &o);
}

orlex_status orlex_encode_buffer_with(const uint8_t* wav, size_t wav_size,
                                      const orlex_encode_options* options, uint8_t** out,
                                      size_t* out_size) {
  orlex_encode_options o;
  if ((!wav && wav_size) || !out || !out_size || !take_options(options, o))
    return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const EncodeRun run = encode_run(o);
    MemoryReader memory(wav, wav_size);
    ProgressReader in(memory, run.progress);
    MallocWriter image;
    encode_stream(in, image, run.mode, run.threads, run.level, run.taking);
    image.release(out, out_size);
    return ORLEX_OK;
  });
}

orlex_status orlex_decode_buffer_with(const uint8_t* orlex, size_t orlex_size,
                                      const orlex_decode_options* options, uint8_t** out,
                                      size_t* out_size) {
  orlex_decode_options o;
  if ((!orlex && orlex_size) || !out || !out_size || !take_options(options, o))
    return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    const DecodeRun run = decode_run(o);
    MemoryReader memory(orlex, orlex_size);
    ProgressReader in(memory, run.progress);
    MallocWriter image;
    const bool sound =
        decode_stream(in, image, run.threads, run.report, buffer_data_bound(orlex_size));
    image.release(out, out_size);
    return sound ? ORLEX_OK : ORLEX_DAMAGED;
  });
}

orlex_status orlex_encode_buffer(const uint8_t* wav, size_t wav_size, int fast, unsigned threads,
                                 uint8_t** out, size_t* out_size) {
  orlex_encode_options o;
  orlex_encode_options_init(&o);
  o.fast = fast;
  o.threads = threads;
  return orlex_encode_buffer_with(wav, wav_size, &o, out, out_size);
}

orlex_status orlex_decode_buffer(const uint8_t* orlex, size_t orlex_size, unsigned threads,
                                 orlex_damage_fn on_damage, void* context, uint8_t** out,
                                 size_t* out_size) {
  orlex_decode_options o;
  orlex_decode_options_init(&o);
  o.threads = threads;
  o.on_damage = on_damage;
  o.damage_context = context;
  return orlex_decode_buffer_with(orlex, orlex_size, &o, out, out_size);
}

void orlex_free(void* buffer) {
  // Buffers from the two buffer calls come from malloc inside the library, so they are returned
  // here to the same C runtime's free. NULL is allowed and does nothing.
  std::free(buffer);
}

// Inspection: the whole result made here, the caller given the bytes its layout has.
orlex_status orlex_inspect_file(const char* orlex_path, orlex_info* info) {
  if (!orlex_path || !info || info->struct_size < kInfoFirst) return ORLEX_INVALID_ARGUMENT;
  return run_guarded(
      [&] { return give_info(info, [&](orlex_info& i) { return inspect_file(orlex_path, i); }); });
}

orlex_status orlex_inspect_buffer(const uint8_t* orlex, size_t size, orlex_info* info) {
  if ((!orlex && size) || !info || info->struct_size < kInfoFirst) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    return give_info(info, [&](orlex_info& i) { return inspect_buffer(orlex, size, i); });
  });
}

}  // extern "C"
