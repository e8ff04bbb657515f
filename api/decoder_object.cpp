// The decoder object of the C interface: the seekable decoder behind an opaque pointer, its
// failures as statuses.
// SPDX-License-Identifier: MIT
#include <cstddef>
#include <memory>
#include <optional>

#include "api/call_boundary.h"
#include "api/record_source.h"
#include "decoder/seekable_decoder.h"
#include "include/orlex/orlex.h"

using namespace orlex;
using namespace orlex::api;

// Serves seekable decoding through C calls: open from a path or from host callbacks, then ask for
// info, seek, tell and read. Both open calls build a RecordSource and hand it to open_decoder,
// which turns the caller's options into settings and gives out an object only once its decoder
// exists. Seek and both reads go through on_object and share the sticky `failed` status: once it
// is set they return it without touching the decoder. Info and tell read the decoder directly and
// ignore that status. The object belongs to the caller until close.
struct orlex_decoder {
  std::optional<SeekableDecoder> decoder;
  bool checked = true;
  orlex_status failed = ORLEX_OK;  // sticky
};

namespace {

// The smallest struct_size accepted, measured to the end of a named field instead of with sizeof,
// so that appending fields does not shut out callers built with the shorter layout.
constexpr size_t kDecoderOptionsFirst =
    offsetof(orlex_decoder_options, progress_context) + sizeof(void*);
constexpr size_t kDecoderInfoFirst = offsetof(orlex_decoder_info, checked) + sizeof(int);

// Must run inside run_guarded, as both callers do, since building the decoder may throw. Takes
// over `source`, which is destroyed if the options are refused; `*out` is written on success only.
orlex_status open_decoder(std::unique_ptr<RecordSource> source,
                          const orlex_decoder_options* options, orlex_decoder** out) {
  orlex_decoder_options o;
  orlex_decoder_options_init(&o);
  if (!take_struct(options, kDecoderOptionsFirst, o)) return ORLEX_INVALID_ARGUMENT;
  SeekableSettings settings;
  settings.threads = clamp_threads(o.threads);
  settings.check = o.check != 0;
  // The lambdas copy the function pointer and context because `o` is a local, gone by the time the
  // decoder reports. Without a callback the setting stays as SeekableSettings made it.
  if (o.on_damage)
    settings.report = [fn = o.on_damage, context = o.damage_context](uint32_t b, uint32_t n) {
      fn(context, b, n);
    };
  if (o.progress)
    settings.progress = [fn = o.progress, context = o.progress_context](uint64_t done,
                                                                        uint64_t asked) {
      return fn(context, done, asked) != 0;
    };
  auto d = std::make_unique<orlex_decoder>();
  d->decoder.emplace(std::move(source), std::move(settings));
  *out = d.release();
  return ORLEX_OK;
}

// A call on an object: its sticky failure first, then `work`; a failure of the input sticks.
template <typename Work>
orlex_status on_object(orlex_decoder* d, Work work) {
  if (d->failed != ORLEX_OK) return d->failed;
  const orlex_status status = run_guarded(work);
  // These statuses concern one call and leave the object usable. Anything else, such as
  // ORLEX_OUT_OF_MEMORY, is kept and answers every later seek or read.
  if (status != ORLEX_OK && status != ORLEX_DAMAGED && status != ORLEX_SEEK_FAILED &&
      status != ORLEX_INVALID_ARGUMENT && status != ORLEX_CANCELLED)
    d->failed = status;
  return status;
}

template <typename Sample>
orlex_status read_pairs(orlex_decoder* decoder, Sample* samples, size_t pairs, size_t* pairs_read) {
  // Zeroed before the arguments are checked, so a refused call also reports 0 pairs.
  if (pairs_read) *pairs_read = 0;
  if (!decoder || (!samples && pairs)) return ORLEX_INVALID_ARGUMENT;
  size_t got = 0;
  const orlex_status status =
      on_object(decoder, [&] { return decoder->decoder->read(samples, pairs, got); });
  // Stored whatever the status, so a read that ends in a failure can still tell how many pairs it
  // delivered.
  if (pairs_read) *pairs_read = got;
  return status;
}

}  // namespace

extern "C" {

void orlex_decoder_options_init(orlex_decoder_options* options) {
  if (!options) return;
  *options = orlex_decoder_options{};
  options->struct_size = sizeof *options;
  options->threads = 1;
  options->check = 1;
}

void orlex_decoder_info_init(orlex_decoder_info* info) {
  if (!info) return;
  *info = orlex_decoder_info{};
  info->struct_size = sizeof *info;
}

orlex_status orlex_decoder_open_file(const char* orlex_path, const orlex_decoder_options* options,
                                     orlex_decoder** decoder) {
  if (!orlex_path || !decoder) return ORLEX_INVALID_ARGUMENT;
  return run_guarded([&] {
    std::unique_ptr<RecordSource> source = open_file_source(orlex_path);
    if (!source) return ORLEX_CONTAINER_COULD_NOT_READ;
    return open_decoder(std::move(source), options, decoder);
  });
}

orlex_status orlex_decoder_open(orlex_read_fn read, orlex_seek_fn seek, void* context,
                                const orlex_decoder_options* options, orlex_decoder** decoder) {
  if (!read || !decoder) return ORLEX_INVALID_ARGUMENT;
  return run_guarded(
      [&] { return open_decoder(make_host_source(read, seek, context), options, decoder); });
}

orlex_status orlex_decoder_get_info(const orlex_decoder* decoder, orlex_decoder_info* info) {
  // The caller must set struct_size beforehand, as orlex_decoder_info_init does; it bounds what
  // give_struct copies back.
  if (!decoder || !info || info->struct_size < kDecoderInfoFirst) return ORLEX_INVALID_ARGUMENT;
  const SeekableDecoder& d = *decoder->decoder;
  orlex_decoder_info whole;
  orlex_decoder_info_init(&whole);
  whole.mode = static_cast<int>(d.header().mode);
  whole.sample_rate = d.header().sample_rate;
  whole.sample_pairs = d.pairs();
  whole.blocks = d.block_count();
  whole.blocks_placed = d.blocks_placed();
  whole.checked = d.checked() ? 1 : 0;
  give_struct(whole, info);
  return ORLEX_OK;
}

orlex_status orlex_decoder_seek(orlex_decoder* decoder, uint64_t pair) {
  if (!decoder) return ORLEX_INVALID_ARGUMENT;
  // A refused seek is not sticky, so the caller may try another position.
  return on_object(decoder,
                   [&] { return decoder->decoder->seek(pair) ? ORLEX_OK : ORLEX_SEEK_FAILED; });
}

uint64_t orlex_decoder_tell(const orlex_decoder* decoder) {
  return decoder ? decoder->decoder->position() : 0;
}

orlex_status orlex_decoder_read(orlex_decoder* decoder, int16_t* samples, size_t pairs,
                                size_t* pairs_read) {
  return read_pairs(decoder, samples, pairs, pairs_read);
}

orlex_status orlex_decoder_read_float(orlex_decoder* decoder, float* samples, size_t pairs,
                                      size_t* pairs_read) {
  return read_pairs(decoder, samples, pairs, pairs_read);
}

void orlex_decoder_close(orlex_decoder* decoder) {
  delete decoder;
}

}  // extern "C"
