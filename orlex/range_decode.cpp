// `orlex decode --skip --until` through the library's decoder object.
// SPDX-License-Identifier: MIT
#include "orlex/range_decode.h"

#include <bit>
#include <memory>
#include <vector>

#include "orlex/fd_stream.h"

namespace orlex::tool {
namespace {

// Appends the low `bytes` bytes of `value`, least significant first, whatever the host's byte
// order: 44100 (0xAC44) in two bytes becomes 44 AC.
void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> wav_header(uint32_t sample_rate, uint32_t data_size) {
  std::vector<uint8_t> h;
  const auto tag = [&h](const char* t) { h.insert(h.end(), t, t + 4); };
  tag("RIFF");
  // The RIFF size leaves out its own tag and size field: 44 header bytes less those 8 are the 36.
  put_le(h, data_size + 36, 4);
  tag("WAVE");
  tag("fmt ");
  put_le(h, 16, 4);
  put_le(h, 1, 2);  // PCM
  put_le(h, 2, 2);  // channels
  put_le(h, sample_rate, 4);
  // Bytes per second: a pair is two channels of two bytes, so 44100 Hz gives 176400.
  put_le(h, sample_rate * 4, 4);
  put_le(h, 4, 2);   // block align
  put_le(h, 16, 2);  // bits
  tag("data");
  put_le(h, data_size, 4);
  return h;
}

// Lets the unique_ptr in decode_range close the decoder on every return after a successful open.
struct Closer {
  void operator()(orlex_decoder* d) const { orlex_decoder_close(d); }
};

}  // namespace

orlex_status decode_range(const RangeJob& job, std::string& range_error) {
  orlex_decoder_options options;
  orlex_decoder_options_init(&options);
  options.threads = job.threads;
  // A lambda without captures, as a C callback must be: the job reaches it through
  // `damage_context`.
  options.on_damage = [](void* self, uint32_t block, uint32_t) {
    const auto& fn = static_cast<const RangeJob*>(self)->on_damage;
    if (fn) fn(block);
  };
  // The cast only fits the job to a void pointer; the callback turns it back into a const
  // RangeJob.
  options.damage_context = const_cast<RangeJob*>(&job);
  // Declared before `decoder` and so destroyed after it: the read callback keeps using this
  // object's address.
  FdInput in;
  orlex_decoder* opened = nullptr;
  orlex_status status;
  if (job.input == "-") {
    if (!in.open(job.input)) return ORLEX_CONTAINER_COULD_NOT_READ;
    status = orlex_decoder_open(
        [](void* self, void* buffer, size_t size) {
          return static_cast<FdInput*>(self)->read(buffer, size);
        },
        nullptr, &in, &options, &opened);
  } else {
    status = orlex_decoder_open_file(job.input.c_str(), &options, &opened);
  }
  if (status != ORLEX_OK) return status;
  const std::unique_ptr<orlex_decoder, Closer> decoder(opened);
  orlex_decoder_info info;
  orlex_decoder_info_init(&info);
  orlex_decoder_get_info(decoder.get(), &info);
  // The range can only be resolved once the file is open, since times need its sample rate and
  // "-T" its length.
  const PairRange range = resolve_range(job.skip, job.until, info.sample_rate, info.sample_pairs);
  if (!range.error.empty()) {
    range_error = range.error;
    return ORLEX_SEEK_FAILED;
  }
  status = orlex_decoder_seek(decoder.get(), range.first);
  if (status != ORLEX_OK) return status;
  const uint64_t all = range.end - range.first;
  // The header goes out before any sample, so its size comes from the range and not from what was
  // decoded. An empty range writes the header alone.
  const std::vector<uint8_t> header = wav_header(info.sample_rate, static_cast<uint32_t>(all * 4));
  if (!job.write(header.data(), header.size())) return ORLEX_WRITE_FAILED;
  std::vector<int16_t> samples(2 * 65536);
  std::vector<uint8_t> bytes;
  bool damaged = false;
  for (uint64_t done = 0; done < all;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(65536, all - done));
    size_t got = 0;
    status = orlex_decoder_read(decoder.get(), samples.data(), want, &got);
    // Damage does not end the run: the samples are still written, which keeps the length the
    // header promised, and the status is returned at the end.
    if (status == ORLEX_DAMAGED)
      damaged = true;
    else if (status != ORLEX_OK)
      return status;
    if (got != want) return ORLEX_CONTAINER_HEADER_CUT;  // cannot be: the range is inside
    const void* data = samples.data();
    // WAV samples are little-endian, so only a host of another byte order needs them rewritten.
    if constexpr (std::endian::native != std::endian::little) {
      bytes.clear();
      for (size_t i = 0; i < 2 * got; ++i) put_le(bytes, static_cast<uint16_t>(samples[i]), 2);
      data = bytes.data();
    }
    if (!job.write(data, 4 * got)) return ORLEX_WRITE_FAILED;
    done += got;
    if (job.progress) job.progress(done, all);
  }
  return damaged ? ORLEX_DAMAGED : ORLEX_OK;
}

}  // namespace orlex::tool
