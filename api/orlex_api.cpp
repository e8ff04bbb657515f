// The public interface over the encoder and decoder: results as status values, nothing printed.
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/io/block_pipeline.h"
#include "common/io/status.h"
#include "decoder/decode_file.h"
#include "encoder/encode_file.h"
#include "include/orlex/orlex.hpp"

namespace orlex::api {

namespace {

uint16_t clamp_threads(unsigned threads) {
  return static_cast<uint16_t>(threads < 1 ? 1 : threads > kMaxThreads ? kMaxThreads : threads);
}

Mode mode_of(const EncodeOptions& options) {
  return options.fast ? Mode::fast : Mode::normal;
}

CorruptBlockReport report_of(const DecodeOptions& options) {
  return [&options](uint32_t block, uint32_t length) {
    if (options.on_damage) options.on_damage(block, length);
  };
}

// Runs `work`, turning the failures that travel up as exceptions into their status.
template <typename Work>
Status run_guarded(Work work) {
  try {
    return work();
  } catch (const FileFailure& failure) {
    return failure.status();
  } catch (const std::bad_alloc&) {
    return ORLEX_OUT_OF_MEMORY;
  }
}

}  // namespace

Status encode_file(const std::string& wav_path, const std::string& orlex_path,
                   const EncodeOptions& options) {
  return run_guarded([&] {
    orlex::encode_file(wav_path, orlex_path, mode_of(options), clamp_threads(options.threads));
    return ORLEX_OK;
  });
}

Status decode_file(const std::string& orlex_path, const std::string& wav_path,
                   const DecodeOptions& options) {
  return run_guarded([&] {
    const bool sound = orlex::decode_file(orlex_path, wav_path, clamp_threads(options.threads),
                                          report_of(options));
    return sound ? ORLEX_OK : ORLEX_DAMAGED;
  });
}

Status encode_buffer(const uint8_t* wav, size_t size, std::vector<uint8_t>& orlex,
                     const EncodeOptions& options) {
  return run_guarded([&] {
    MemoryReader in(wav, size);
    MemoryWriter out;
    encode_stream(in, out, mode_of(options), clamp_threads(options.threads));
    orlex = std::move(out.bytes);
    return ORLEX_OK;
  });
}

Status decode_buffer(const uint8_t* orlex, size_t size, std::vector<uint8_t>& wav,
                     const DecodeOptions& options) {
  return run_guarded([&] {
    MemoryReader in(orlex, size);
    MemoryWriter out;
    const bool sound = decode_stream(in, out, clamp_threads(options.threads), report_of(options));
    wav = std::move(out.bytes);
    return sound ? ORLEX_OK : ORLEX_DAMAGED;
  });
}

}  // namespace orlex::api

// ---- C interface ----

using orlex::api::DecodeOptions;
using orlex::api::EncodeOptions;

namespace {

DecodeOptions decode_options(unsigned threads, orlex_damage_fn on_damage, void* context) {
  DecodeOptions options;
  options.threads = threads;
  if (on_damage) {
    options.on_damage = [on_damage, context](uint32_t block, uint32_t length) {
      on_damage(context, block, length);
    };
  }
  return options;
}

orlex_status hand_out(orlex_status status, const std::vector<uint8_t>& bytes, uint8_t** out,
                      size_t* out_size) {
  if (status != ORLEX_OK && status != ORLEX_DAMAGED) return status;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!copy) return ORLEX_OUT_OF_MEMORY;
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  *out = copy;
  *out_size = bytes.size();
  return status;
}

}  // namespace

extern "C" {

const char* orlex_status_message(orlex_status status) {
  return orlex::status_message(status).data();  // the texts are NUL-terminated literals
}

orlex_status orlex_encode_file(const char* wav_path, const char* orlex_path, int fast,
                               unsigned threads) {
  if (!wav_path || !orlex_path) return ORLEX_INVALID_ARGUMENT;
  return orlex::api::encode_file(wav_path, orlex_path, EncodeOptions{fast != 0, threads});
}

orlex_status orlex_decode_file(const char* orlex_path, const char* wav_path, unsigned threads,
                               orlex_damage_fn on_damage, void* context) {
  if (!orlex_path || !wav_path) return ORLEX_INVALID_ARGUMENT;
  return orlex::api::decode_file(orlex_path, wav_path, decode_options(threads, on_damage, context));
}

orlex_status orlex_encode_buffer(const uint8_t* wav, size_t wav_size, int fast, unsigned threads,
                                 uint8_t** out, size_t* out_size) {
  if ((!wav && wav_size) || !out || !out_size) return ORLEX_INVALID_ARGUMENT;
  std::vector<uint8_t> bytes;
  const orlex_status status =
      orlex::api::encode_buffer(wav, wav_size, bytes, EncodeOptions{fast != 0, threads});
  return hand_out(status, bytes, out, out_size);
}

orlex_status orlex_decode_buffer(const uint8_t* orlex, size_t orlex_size, unsigned threads,
                                 orlex_damage_fn on_damage, void* context, uint8_t** out,
                                 size_t* out_size) {
  if ((!orlex && orlex_size) || !out || !out_size) return ORLEX_INVALID_ARGUMENT;
  std::vector<uint8_t> bytes;
  const orlex_status status = orlex::api::decode_buffer(
      orlex, orlex_size, bytes, decode_options(threads, on_damage, context));
  return hand_out(status, bytes, out, out_size);
}

void orlex_free(void* buffer) {
  std::free(buffer);
}

}  // extern "C"
