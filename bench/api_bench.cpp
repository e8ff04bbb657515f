// Speed and peak memory of the library's streaming calls against its file calls (and memory calls).
//
// The input is a generated WAV file of ORLEX_BENCH_MB MiB (default 256) in the temporary folder.
// The stream kernels read and write the same files through host callbacks over file
// descriptors, so that the two differ only in the interface. peak_MiB is the growth of the
// process's peak resident memory during the run (VmHWM, reset before each run).
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "decoder/decode_frame.h"
#include "decoder/decode_payload.h"
#include "decoder/plan_cache.h"
#include "include/orlex/orlex.h"
#include "tests/support/wav_image.h"

namespace {

namespace fs = std::filesystem;

// Resident memory of the process in KiB: the current size or the peak since the last reset.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return 0;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Files {
  fs::path dir, wav, orlex, out;
  uint64_t wav_size = 0;

  Files() {
    const char* mb = std::getenv("ORLEX_BENCH_MB");
    const uint32_t data = (mb ? std::atoi(mb) : 256) * 1048576u;
    dir = fs::temp_directory_path() / ("orlex-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    wav = dir / "in.wav";
    orlex = dir / "in.orlex";
    out = dir / "out";
    {
      // Written a block at a time so that building the input leaves no peak behind.
      orlex::test::WavSpec spec;
      std::vector<uint8_t> head = orlex::test::make_wav(spec);
      std::memcpy(&head[40], &data, 4);
      const uint32_t riff = data + 36;
      std::memcpy(&head[4], &riff, 4);
      std::ofstream f(wav, std::ios::binary);
      f.write(reinterpret_cast<const char*>(head.data()), 44);
      const std::vector<uint8_t> block =
          orlex::test::make_pcm(1048576, orlex::test::Signal::music, 3);
      for (uint32_t done = 0; done < data; done += block.size())
        f.write(reinterpret_cast<const char*>(block.data()), block.size());
    }
    wav_size = fs::file_size(wav);
    orlex_encode_options o;
    orlex_encode_options_init(&o);
    o.threads = 0;
    if (orlex_encode_file_with(wav.c_str(), orlex.c_str(), &o) != ORLEX_OK) std::abort();
  }
  ~Files() { fs::remove_all(dir); }
};

const Files& files() {
  static const Files f;
  return f;
}

long long read_fd(void* context, void* buffer, size_t size) {
  const ssize_t r = ::read(*static_cast<int*>(context), buffer, size);
  return r < 0 ? -1 : r;
}

int write_fd(void* context, const void* buffer, size_t size) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (size) {
    const ssize_t w = ::write(*static_cast<int*>(context), p, size);
    if (w <= 0) return 1;
    p += w;
    size -= static_cast<size_t>(w);
  }
  return 0;
}

enum class Call { file, stream, buffer };

// One kernel: encode or decode the bench file through one of the three interfaces.
void run(benchmark::State& state, bool decode, Call call) {
  const Files& f = files();
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const fs::path& input = decode ? f.orlex : f.wav;
  const uint64_t input_size = fs::file_size(input);
  std::vector<uint8_t> image;
  if (call == Call::buffer) {
    image.resize(input_size);
    std::ifstream(input, std::ios::binary)
        .read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(input_size));
  }
  orlex_encode_options eo;
  orlex_encode_options_init(&eo);
  eo.threads = threads;
  orlex_decode_options d;
  orlex_decode_options_init(&d);
  d.threads = threads;
  long peak = 0;
  for (auto _ : state) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    orlex_status s = ORLEX_OK;
    if (call == Call::file) {
      fs::remove(f.out);  // the file calls keep what stands at their output path
      s = decode ? orlex_decode_file_with(input.c_str(), f.out.c_str(), &d)
                 : orlex_encode_file_with(input.c_str(), f.out.c_str(), &eo);
    } else if (call == Call::stream) {
      int in = ::open(input.c_str(), O_RDONLY);
      int out = ::open(f.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      s = decode ? orlex_decode_stream(read_fd, &in, write_fd, &out, &d)
                 : orlex_encode_stream(read_fd, &in, write_fd, &out, &eo);
      ::close(in);
      ::close(out);
    } else {
      uint8_t* result = nullptr;
      size_t size = 0;
      s = decode ? orlex_decode_buffer(image.data(), image.size(), threads, nullptr, nullptr,
                                       &result, &size)
                 : orlex_encode_buffer(image.data(), image.size(), 0, threads, &result, &size);
      orlex_free(result);
    }
    if (s != ORLEX_OK) state.SkipWithError(orlex_status_message(s));
    peak = std::max(peak, status_kib("VmHWM:") - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.wav_size));
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_EncodeFile(benchmark::State& s) {
  run(s, false, Call::file);
}
void BM_EncodeStream(benchmark::State& s) {
  run(s, false, Call::stream);
}
void BM_EncodeBuffer(benchmark::State& s) {
  run(s, false, Call::buffer);
}
void BM_DecodeFile(benchmark::State& s) {
  run(s, true, Call::file);
}
void BM_DecodeStream(benchmark::State& s) {
  run(s, true, Call::stream);
}
void BM_DecodeBuffer(benchmark::State& s) {
  run(s, true, Call::buffer);
}

// Inspection of the bench file: header and record lengths, against decoding it (BM_DecodeFile).
void BM_InspectFile(benchmark::State& state) {
  const Files& f = files();
  orlex_info info;
  orlex_info_init(&info);
  for (auto _ : state) {
    if (orlex_inspect_file(f.orlex.c_str(), &info) != ORLEX_OK || info.damaged_length)
      state.SkipWithError("inspection failed");
    benchmark::DoNotOptimize(info);
  }
  state.counters["blocks"] = info.blocks_present;
}
BENCHMARK(BM_InspectFile)->Unit(benchmark::kMicrosecond);

// ---- the objects ----

// The encoder object fed the bench file's samples in pieces of 1 MiB read from it, into a file:
// against BM_EncodeFile (the file call on the same file), thread for thread. With `lend`, each
// piece is read straight into the room the object lends (orlex_encoder_buffer), no copy of the
// samples (reads of up to 1 MiB, what the room holds).
void encode_through_object(benchmark::State& state, bool lend) {
  const Files& f = files();
  orlex_encode_options o;
  orlex_encode_options_init(&o);
  o.threads = static_cast<unsigned>(state.range(0));
  std::vector<int16_t> piece(2 * 262144);
  long peak = 0;
  for (auto _ : state) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    fs::remove(f.out);
    orlex_encoder* e = nullptr;
    orlex_status s = orlex_encoder_open_file(f.out.c_str(), 44100, &o, &e);
    const int in = ::open(f.wav.c_str(), O_RDONLY);
    ::lseek(in, 44, SEEK_SET);
    for (ssize_t got = 1; s == ORLEX_OK && got > 0;) {
      int16_t* room = piece.data();
      size_t capacity = 262144;
      if (lend && (s = orlex_encoder_buffer(e, &room, &capacity)) != ORLEX_OK) break;
      got = ::read(in, room, 4 * capacity);  // whole pairs: the file's pieces are whole
      const size_t pairs = got > 0 ? static_cast<size_t>(got) / 4 : 0;
      s = lend ? orlex_encoder_commit(e, pairs) : orlex_encoder_write(e, room, pairs);
    }
    ::close(in);
    if (s == ORLEX_OK) s = orlex_encoder_finish(e);
    orlex_encoder_close(e);
    if (s != ORLEX_OK) state.SkipWithError(orlex_status_message(s));
    peak = std::max(peak, status_kib("VmHWM:") - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.wav_size));
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_EncoderObject(benchmark::State& state) {
  encode_through_object(state, false);
}
void BM_EncoderObjectLent(benchmark::State& state) {
  encode_through_object(state, true);
}

// One hour of generated music (eight different blocks in turn), coded once for the crop
// kernels; its image is also held in memory for the kernel that decodes the touched blocks.
struct HourFile {
  static constexpr uint32_t kData = 3600u * 176400u;
  fs::path orlex;
  std::vector<uint8_t> image;
  std::vector<size_t> records;  // where each block's record starts in the image
  HourFile() {
    const fs::path dir = files().dir;
    const fs::path wav = dir / "hour.wav";
    orlex = dir / "hour.orlex";
    {
      orlex::test::WavSpec spec;
      std::vector<uint8_t> head = orlex::test::make_wav(spec);
      std::memcpy(&head[40], &kData, 4);
      const uint32_t riff = kData + 36;
      std::memcpy(&head[4], &riff, 4);
      std::ofstream out(wav, std::ios::binary);
      out.write(reinterpret_cast<const char*>(head.data()), 44);
      std::vector<std::vector<uint8_t>> blocks;
      for (uint32_t seed = 1; seed <= 8; ++seed)
        blocks.push_back(orlex::test::make_pcm(1048576, orlex::test::Signal::music, seed));
      for (uint32_t done = 0, b = 0; done < kData; ++b) {
        const uint32_t n = std::min<uint32_t>(1048576, kData - done);
        out.write(reinterpret_cast<const char*>(blocks[b % 8].data()), n);
        done += n;
      }
    }
    orlex_encode_options o;
    orlex_encode_options_init(&o);
    o.threads = 0;
    if (orlex_encode_file_with(wav.c_str(), orlex.c_str(), &o) != ORLEX_OK) std::abort();
    fs::remove(wav);
    image.resize(fs::file_size(orlex));
    std::ifstream(orlex, std::ios::binary)
        .read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    for (size_t at = orlex::kContainerHeaderSize; records.size() < 606;
         at += orlex::load_le32(image.data() + at))
      records.push_back(at);
  }
};

const HourFile& hour() {
  static const HourFile h;
  return h;
}

constexpr uint64_t kCropPairs = 5 * 44100;
constexpr uint64_t kHourPairs = HourFile::kData / 4;

// The starts of the crops: the same sequence in every kernel.
struct CropStarts {
  uint64_t x = 88172645463325252ull;
  uint64_t next() {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x % (kHourPairs - kCropPairs);
  }
};

// The cache of proved plans as a program sees it that opens the same old file again (the hour
// file is new: its plan is kept all the same), or off: every open walks, as a first one does.
void keep_plans(bool kept) {
  orlex::PlanCacheLimits limits;
  limits.margin_ns = -limits.margin_ns;
  if (!kept) limits.entries = 0;
  orlex::process_plans().set_limits(limits);
}

// A 5-second range of the one-hour file: open, seek, read, close, through the C decoder object on
// one thread; checked (`check` 1) or not (0).
void seek_read_5s(benchmark::State& state, int check) {
  const HourFile& h = hour();
  orlex_decoder_options o;
  orlex_decoder_options_init(&o);
  o.check = check;
  std::vector<int16_t> samples(2 * kCropPairs);
  CropStarts starts;
  for (auto _ : state) {
    orlex_decoder* d = nullptr;
    size_t got = 0;
    if (orlex_decoder_open_file(h.orlex.c_str(), &o, &d) != ORLEX_OK ||
        orlex_decoder_seek(d, starts.next()) != ORLEX_OK ||
        orlex_decoder_read(d, samples.data(), kCropPairs, &got) != ORLEX_OK || got != kCropPairs)
      state.SkipWithError("crop failed");
    orlex_decoder_close(d);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// (c) The ranges of a program that cuts crops from the same file, each through an open of its
// own: after the first, the plan is the one kept.
void BM_SeekRead5s(benchmark::State& state) {
  keep_plans(true);
  seek_read_5s(state, static_cast<int>(state.range(0)));
}

// The same ranges, checked, each open walking every record length (a file opened the first time).
void BM_SeekRead5sFirstOpen(benchmark::State& state) {
  keep_plans(false);
  seek_read_5s(state, 1);
}

// The decode of the blocks those same ranges touch (records in memory, checksums checked): what
// BM_SeekRead5s/1 costs at the least.
void BM_DecodeTouchedBlocks(benchmark::State& state) {
  const HourFile& h = hour();
  auto scratch = std::make_unique<orlex::FrameDecoderScratch>();
  std::vector<uint8_t> pcm(orlex::kMaxBlockSize);
  constexpr uint64_t kBlockPairs = 262144;
  CropStarts starts;
  for (auto _ : state) {
    const uint64_t first = starts.next();
    for (uint64_t b = first / kBlockPairs; b <= (first + kCropPairs - 1) / kBlockPairs; ++b) {
      const size_t at = h.records[std::min<uint64_t>(b, h.records.size() - 1)];
      const uint32_t record = orlex::load_le32(h.image.data() + at);
      const uint32_t length = b + 1 < h.records.size() ? 1048576 : HourFile::kData - b * 1048576;
      if (!orlex::decode_block(h.image.data() + at + 4, record - 4, length, orlex::Mode::normal,
                               pcm.data(), *scratch))
        state.SkipWithError("block damaged");
    }
    benchmark::DoNotOptimize(pcm.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// What BM_SeekRead5s spends before its first sample: the open and the close. Opened the first
// time (arg 0), the open walks every record length of the hour (606 records) to prove the chain;
// again (arg 1), it takes the plan kept and reads two length fields to check it.
void BM_OpenHourFile(benchmark::State& state) {
  const HourFile& h = hour();
  keep_plans(state.range(0) != 0);
  for (auto _ : state) {
    orlex_decoder* d = nullptr;
    if (orlex_decoder_open_file(h.orlex.c_str(), nullptr, &d) != ORLEX_OK)
      state.SkipWithError("open failed");
    orlex_decoder_close(d);
  }
}

// The bench file read whole through the decoder object, checked, in reads of 1 MiB, on `arg`
// threads (blocks decoded ahead): against BM_DecodeFile, thread for thread.
void BM_DecoderObjectWhole(benchmark::State& state) {
  const Files& f = files();
  orlex_decoder_options o;
  orlex_decoder_options_init(&o);
  o.threads = static_cast<unsigned>(state.range(0));
  std::vector<int16_t> piece(2 * 262144);
  for (auto _ : state) {
    orlex_decoder* d = nullptr;
    orlex_status s = orlex_decoder_open_file(f.orlex.c_str(), &o, &d);
    for (size_t got = 1; s == ORLEX_OK && got;)
      s = orlex_decoder_read(d, piece.data(), 262144, &got);
    orlex_decoder_close(d);
    if (s != ORLEX_OK) state.SkipWithError(orlex_status_message(s));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.wav_size));
}

// The bench file read whole through the decoder object in one read, checked, into a buffer
// resident already (orlex.read's path without its fresh array): the blocks decoded straight
// into it on `arg` threads, against BM_DecoderObjectWhole and BM_DecodeFile, thread for thread.
void BM_DecoderObjectRange(benchmark::State& state) {
  const Files& f = files();
  orlex_decoder_options o;
  orlex_decoder_options_init(&o);
  o.threads = static_cast<unsigned>(state.range(0));
  std::vector<int16_t> all(f.wav_size / 2, 1);
  for (auto _ : state) {
    orlex_decoder* d = nullptr;
    size_t got = 0;
    orlex_status s = orlex_decoder_open_file(f.orlex.c_str(), &o, &d);
    if (s == ORLEX_OK) s = orlex_decoder_read(d, all.data(), all.size() / 2, &got);
    orlex_decoder_close(d);
    if (s != ORLEX_OK) state.SkipWithError(orlex_status_message(s));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.wav_size));
}

BENCHMARK(BM_SeekRead5s)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekRead5sFirstOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenHourFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeTouchedBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

#define ORLEX_API_BENCH(kernel) \
  BENCHMARK(kernel)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
ORLEX_API_BENCH(BM_EncodeFile);
ORLEX_API_BENCH(BM_EncodeStream);
ORLEX_API_BENCH(BM_EncodeBuffer);
ORLEX_API_BENCH(BM_EncoderObject);
ORLEX_API_BENCH(BM_EncoderObjectLent);
ORLEX_API_BENCH(BM_DecoderObjectWhole);
ORLEX_API_BENCH(BM_DecoderObjectRange);
ORLEX_API_BENCH(BM_DecodeFile);
ORLEX_API_BENCH(BM_DecodeStream);
ORLEX_API_BENCH(BM_DecodeBuffer);

}  // namespace
