// What small hostile .orlex files that claim 4 GiB of audio cost: disk written by a file decode,
// memory of a decode to memory, time of each, side by side with an intact file.
//
// Two images: a 52-byte header alone, and 32 KB of the shortest records the length check passes.
// Counters: claimed_MiB (the audio the header claims), disk_MiB (the output's allocated blocks),
// peak_MiB (the growth of the process's peak resident memory, VmHWM reset before each run),
// status (the library's). The intact file (ORLEX_BENCH_MB MiB of noise, default 64) is the yard
// stick: its disk_MiB is its length.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "include/orlex/orlex.h"
#include "tests/support/process_memory.h"
#include "tests/support/wav_image.h"

namespace {

namespace fs = std::filesystem;

using orlex::test::peak_kib;
using orlex::test::reset_peak;

constexpr uint32_t kClaim = 0xFFFFFFF0u;

struct Images {
  fs::path dir;
  std::vector<uint8_t> header, records, intact;

  Images() {
    dir = fs::temp_directory_path() / ("orlex-hostile-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const char* mb = std::getenv("ORLEX_BENCH_MB");
    orlex::test::WavSpec spec;
    spec.data_size = (mb ? std::atoi(mb) : 64) * 1048576u;
    spec.signal = orlex::test::Signal::noise;
    const std::vector<uint8_t> wav = orlex::test::make_wav(spec);
    uint8_t* out = nullptr;
    size_t size = 0;
    if (orlex_encode_buffer(wav.data(), wav.size(), 0, 4, &out, &size) != ORLEX_OK) std::abort();
    intact.assign(out, out + size);
    orlex_free(out);
    header.assign(intact.begin(), intact.begin() + 52);
    for (int i = 0; i < 4; ++i) header[48 + i] = static_cast<uint8_t>(kClaim >> (8 * i));
    records = header;
    while (records.size() + 8 <= 32768) records.insert(records.end(), {8, 0, 0, 0, 0, 0, 0, 0});
    for (const char* name : {"header", "records", "intact"}) {
      std::ofstream f(dir / (std::string(name) + ".orlex"), std::ios::binary);
      const std::vector<uint8_t>& image = of(name);
      f.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    }
  }
  ~Images() { fs::remove_all(dir); }
  const std::vector<uint8_t>& of(const std::string& name) const {
    return name == "header" ? header : name == "records" ? records : intact;
  }
  static const Images& get() {
    static const Images images;
    return images;
  }
};

const char* kNames[] = {"header", "records", "intact"};

uint32_t claimed(const std::vector<uint8_t>& image) {
  return image[48] | image[49] << 8 | image[50] << 16 | uint32_t{image[51]} << 24;
}

void BM_DecodeToFile(benchmark::State& state) {
  const Images& images = Images::get();
  const std::string name = kNames[state.range(0)];
  const std::string in = (images.dir / (name + ".orlex")).string();
  const std::string out = (images.dir / (name + ".wav")).string();
  orlex_status status = ORLEX_OK;
  uint64_t disk = 0;
  for (auto _ : state) {
    fs::remove(out);
    status = orlex_decode_file(in.c_str(), out.c_str(), 4, nullptr, nullptr);
    struct stat st {};
    disk = stat(out.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
  }
  fs::remove(out);
  state.SetLabel(name);
  state.counters["claimed_MiB"] = claimed(images.of(name)) / 1048576.0;
  state.counters["disk_MiB"] = disk / 1048576.0;
  state.counters["status"] = status;
}
BENCHMARK(BM_DecodeToFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeToMemory(benchmark::State& state) {
  const Images& images = Images::get();
  const std::string name = kNames[state.range(0)];
  const std::vector<uint8_t>& image = images.of(name);
  orlex_status status = ORLEX_OK;
  long grown = 0;
  for (auto _ : state) {
    reset_peak();
    const long before = peak_kib();
    uint8_t* out = nullptr;
    size_t size = 0;
    status = orlex_decode_buffer(image.data(), image.size(), 4, nullptr, nullptr, &out, &size);
    orlex_free(out);
    grown = peak_kib() - before;
  }
  state.SetLabel(name);
  state.counters["claimed_MiB"] = claimed(image) / 1048576.0;
  state.counters["peak_MiB"] = grown / 1024.0;
  state.counters["status"] = status;
}
BENCHMARK(BM_DecodeToMemory)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
