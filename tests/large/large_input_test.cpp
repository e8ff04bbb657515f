// A WAV file at the 32-bit size limit through both programs, with bounded memory (long: opt-in).
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;

struct Measured {
  int status = -1;
  std::string output;
  long peak_rss_kib = 0;
  double seconds = 0;
};

// Runs a program and measures its wall time and peak resident set size.
Measured measure(const std::string& program, const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const test::RunResult r = test::run_program(program, args);
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.status = r.status;
  m.output = r.output;
  m.peak_rss_kib = r.peak_rss_kib;
  return m;
}

void put_at(FILE* f, uint64_t at, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
}

// Compares two files chunk by chunk; returns the first offset that differs, or -1.
int64_t first_difference(const fs::path& a, const fs::path& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  if (!fa || !fb) return 0;
  std::vector<uint8_t> ba(1 << 22), bb(1 << 22);
  int64_t at = 0, diff = -1;
  for (;;) {
    const size_t ga = fread(ba.data(), 1, ba.size(), fa), gb = fread(bb.data(), 1, bb.size(), fb);
    if (ga != gb || std::memcmp(ba.data(), bb.data(), ga) != 0) {
      size_t i = 0;
      while (i < std::min(ga, gb) && ba[i] == bb[i]) ++i;
      diff = at + static_cast<int64_t>(i);
      break;
    }
    if (ga == 0) break;
    at += static_cast<int64_t>(ga);
  }
  fclose(fa);
  fclose(fb);
  return diff;
}

// The largest data size a RIFF size field can describe (RIFF size 0xFFFFFFFF), three
// bytes past whole sample pairs, in 4096 blocks: a sparse file of silence with music at
// its start, across a block boundary in the middle and at its end. It takes minutes and
// 4 GiB of disk, so it runs only when ORLEX_LONG_TESTS is set.
TEST(LargeInput, NearThe32BitLimitWithBoundedMemory) {
  if (std::getenv("ORLEX_LONG_TESTS") == nullptr) GTEST_SKIP() << "set ORLEX_LONG_TESTS=1 to run";
  const uint32_t data_size = 0xFFFFFFFFu - 36;
  test::TempDir dir;
  const fs::path wav = dir.path() / "big.wav";
  {
    test::WavSpec spec;
    spec.data_size = 0;
    std::vector<uint8_t> header = test::make_wav(spec);
    header.resize(kWavHeaderSize);
    store_le32(&header[4], 0xFFFFFFFFu);
    store_le32(&header[40], data_size);
    FILE* f = fopen(wav.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    put_at(f, 0, header);
    const std::vector<uint8_t> music = test::make_pcm(3 * kBlockSize, test::Signal::music);
    put_at(f, kWavHeaderSize, music);
    put_at(f, kWavHeaderSize + 2048ull * kBlockSize - kBlockSize / 2, music);
    put_at(f, kWavHeaderSize + uint64_t{data_size} - music.size(), music);
    fclose(f);
    ASSERT_EQ(fs::file_size(wav), kWavHeaderSize + uint64_t{data_size});
  }
  const std::string orlex = dir / "big.orlex", back = dir / "back.wav";
  for (const char* threads : {"-mt=1", "-mt=4"}) {
    SCOPED_TRACE(threads);
    const Measured enc = measure(ORLEX_ENCODER, {wav.string(), orlex, "-y", threads});
    EXPECT_EQ(enc.output, "");
    ASSERT_EQ(enc.status, 0);
    const Measured dec = measure(ORLEX_DECODER, {orlex, back, "-y", threads});
    EXPECT_EQ(dec.output, "");
    ASSERT_EQ(dec.status, 0);
    std::printf(
        "[ measured ] %s: encoder %.1f s, peak RSS %ld KiB; decoder %.1f s, peak RSS %ld KiB; "
        ".orlex %llu bytes\n",
        threads, enc.seconds, enc.peak_rss_kib, dec.seconds, dec.peak_rss_kib,
        static_cast<unsigned long long>(fs::file_size(orlex)));
    // Memory does not grow with the file: the worker slots and a write buffer.
    const long threads_n = threads[4] - '0';
    EXPECT_LT(enc.peak_rss_kib, (64 + 16 * threads_n) * 1024);
    EXPECT_LT(dec.peak_rss_kib, (64 + 16 * threads_n) * 1024);
    EXPECT_EQ(first_difference(wav, back), -1);
    fs::remove(back);
  }
}

}  // namespace
}  // namespace orlex
