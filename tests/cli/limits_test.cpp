// What a run costs whatever its options and headers claim: memory bounded by the machine, holes for
// missing data.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "encoder/encode_file.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kEncoder = ORLEX_ENCODER;
const std::string kDecoder = ORLEX_DECODER;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory and quarantine are not ours
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long hardware_threads_here() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// A container header alone that claims `data_size` bytes of PCM: no block follows.
std::vector<uint8_t> header_only(uint32_t data_size) {
  test::WavSpec spec;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  MemoryReader in(wav.data(), wav.size());
  MemoryWriter out;
  encode_stream(in, out, Mode::normal, 1);
  std::vector<uint8_t> orlex(out.bytes.begin(), out.bytes.begin() + kContainerHeaderSize);
  store_le32(orlex.data() + kContainerHeaderSize - 4, data_size);
  return orlex;
}

// -mt=1024 starts no more workers than the machine has hardware threads, so memory
// stays within 16 MiB + 8 MiB per hardware thread, and the output is the same.
TEST(Limits, WorkersAreBoundedByTheMachineNotByDashMt) {
  TempDir dir;
  const long hw = hardware_threads_here();
  test::WavSpec spec;
  spec.data_size = static_cast<uint32_t>((2 * hw + 8) * 1048576);  // blocks to spare
  spec.signal = test::Signal::silence;
  write_file(dir / "in.wav", test::make_wav(spec));
  write_file(dir / "hostile.orlex", header_only(spec.data_size));
  const long bound_kib = (16 + 8 * hw) * 1024;

  test::RunResult r = test::run_program(kEncoder, {"in.wav", "one.orlex"}, dir.path());
  ASSERT_EQ(r.status, 0);
  for (const auto& [program, input, output] :
       {std::tuple{kEncoder, "in.wav", "many.orlex"}, std::tuple{kDecoder, "one.orlex", "back.wav"},
        std::tuple{kDecoder, "hostile.orlex", "zeros.wav"}}) {
    SCOPED_TRACE(input);
    r = test::run_program(program, {input, output, "-mt=1024"}, dir.path());
    EXPECT_EQ(r.status, std::string(input) == "hostile.orlex" ? 1 : 0);
    if (!kSanitized) {
      EXPECT_LT(r.peak_rss_kib, bound_kib) << hw << " hardware threads";
    }
  }
  EXPECT_TRUE(read_file(dir / "many.orlex") == read_file(dir / "one.orlex"));
  EXPECT_TRUE(read_file(dir / "back.wav") == read_file(dir / "in.wav"));
}

// A 52-byte header that claims 4 GiB: every missing block is reported and keeps its
// place, but the zeros after the end of the input are a hole, not 4 GiB written.
TEST(Limits, ZerosAfterTheEndOfTheInputAreAHole) {
  TempDir dir;
  write_file(dir / "tiny.orlex", header_only(0xFFFFFFFF));
  const uint32_t blocks = 4096;  // 0xFFFFFFFF bytes in blocks of 1 MiB, the last longer
  for (const char* threads : {"-mt=1", "-mt=4"}) {
    SCOPED_TRACE(threads);
    const test::RunResult r =
        test::run_program(kDecoder, {"tiny.orlex", "out.wav", "-y", threads}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), blocks);
    struct stat st {};
    ASSERT_EQ(stat((dir / "out.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kWavHeaderSize) + 0xFFFFFFFFll);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the zeros take space";
    // The WAV header comes first; a stretch inside the hole reads as zeros.
    const int fd = open((dir / "out.wav").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t head[kWavHeaderSize], middle[4096];
    EXPECT_EQ(pread(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
    EXPECT_EQ(pread(fd, middle, sizeof middle, off_t{1} << 31),
              static_cast<ssize_t>(sizeof middle));
    close(fd);
    EXPECT_EQ(std::memcmp(head, "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(head + 36, "data", 4), 0);
    EXPECT_EQ(load_le32(head + 40), 0xFFFFFFFFu);
    EXPECT_TRUE(
        std::all_of(std::begin(middle), std::end(middle), [](uint8_t b) { return b == 0; }));
  }
}

}  // namespace
}  // namespace orlex
