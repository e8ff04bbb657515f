// `orlex decode --skip --until`: the WAV file of a range, from a file and from standard input,
// only the blocks of the range decoded (damage elsewhere does not touch it).
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "include/orlex/orlex.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kBlockPairs = 262144;

test::RunResult run_tool(const test::TempDir& dir, const std::vector<std::string>& args,
                         const std::string& stdin_path = "/dev/null") {
  return test::run_program(ORLEX_TOOL, args, dir.path(), [stdin_path] {
    const int fd = open(stdin_path.c_str(), O_RDONLY);
    if (fd >= 0) dup2(fd, STDIN_FILENO);
  });
}

Bytes plain_wav(uint32_t data_size) {
  test::WavSpec spec;
  spec.data_size = data_size;
  return test::make_wav(spec);
}

// The canonical WAV file of pairs [first, end) of `wav` (a canonical one itself).
Bytes range_of(const Bytes& wav, uint64_t first, uint64_t end) {
  const uint32_t data = static_cast<uint32_t>(4 * (end - first));
  // Copied into place, not appended: GCC 12 warns, wrongly, of an insert at the end.
  Bytes out(44 + data);
  std::copy(wav.begin(), wav.begin() + 44, out.begin());
  std::copy(wav.begin() + 44 + 4 * first, wav.begin() + 44 + 4 * end, out.begin() + 44);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<uint8_t>((data + 36) >> (8 * i));
    out[40 + i] = static_cast<uint8_t>(data >> (8 * i));
  }
  return out;
}

TEST(RangeDecode, TheRangesSamplesInAPlainWavFile) {
  test::TempDir dir;
  const Bytes wav = plain_wav(5 * 1048576 + 1000);
  test::write_file(dir / "in.wav", wav);
  ASSERT_EQ(test::run_program(ORLEX_ENCODER, {"in.wav", "in.orlex"}, dir.path()).status, 0);
  constexpr uint64_t kPairs = (5 * 1048576 + 1000) / 4;
  struct Case {
    std::vector<std::string> range;
    uint64_t first, end;
  } cases[] = {
      {{"--skip=1000", "--until=+44100"}, 1000, 45100},
      {{"--skip=0:05.5"}, 242550, kPairs},
      {{"--until=-1.0"}, 0, kPairs - 44100},
      {{"--skip=262143", "--until=262145"}, kBlockPairs - 1, kBlockPairs + 1},  // across blocks
      {{"--skip=" + std::to_string(kPairs - 1)}, kPairs - 1, kPairs},           // the last
      {{"--skip=7", "--until=7"}, 7, 7},                                        // empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range[0]);
    std::vector<std::string> args = {"decode", "-q", "-f", "-o", "out.wav", "in.orlex"};
    args.insert(args.begin() + 1, c.range.begin(), c.range.end());
    const test::RunResult r = run_tool(dir, args);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(test::read_file(dir / "out.wav"), range_of(wav, c.first, c.end));
    // From standard input, read front to back, to standard output.
    args = {"decode", "-q", "-o", "-", "-"};
    args.insert(args.begin() + 1, c.range.begin(), c.range.end());
    const test::RunResult piped = run_tool(dir, args, dir / "in.orlex");
    ASSERT_EQ(piped.status, 0) << piped.errors;
    const Bytes expected = range_of(wav, c.first, c.end);
    EXPECT_EQ(piped.output, std::string(expected.begin(), expected.end()));
  }
  const test::RunResult past = run_tool(dir, {"decode", "--skip=9:00", "-o", "x.wav", "in.orlex"});
  EXPECT_EQ(past.status, 1);
  EXPECT_NE(past.errors.find("--skip lies past the end of the audio"), std::string::npos)
      << past.errors;
  EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

// Damage in block 3: a range inside blocks 0 to 2 decodes sound (block 3 is never decoded); one
// that reaches into it is damaged, as the whole file is.
TEST(RangeDecode, DecodesOnlyTheBlocksOfTheRange) {
  test::TempDir dir;
  const Bytes wav = plain_wav(5 * 1048576);
  test::write_file(dir / "in.wav", wav);
  ASSERT_EQ(test::run_program(ORLEX_ENCODER, {"in.wav", "in.orlex"}, dir.path()).status, 0);
  Bytes image = test::read_file(dir / "in.orlex");
  size_t at = 52;
  for (int b = 0; b < 3; ++b)
    at += image[at] | image[at + 1] << 8 | image[at + 2] << 16 | size_t{image[at + 3]} << 24;
  image[at + 5000] ^= 0x40;  // inside block 3's frames
  test::write_file(dir / "in.orlex", image);
  const test::RunResult sound =
      run_tool(dir, {"decode", "-q", "--skip=100", "--until=" + std::to_string(3 * kBlockPairs),
                     "-o", "a.wav", "in.orlex"});
  EXPECT_EQ(sound.status, 0) << sound.errors;
  EXPECT_EQ(test::read_file(dir / "a.wav"), range_of(wav, 100, 3 * kBlockPairs));
  const test::RunResult damaged = run_tool(
      dir,
      {"decode", "-q", "--skip=" + std::to_string(3 * kBlockPairs - 1), "-o", "b.wav", "in.orlex"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.errors.find("damaged blocks 3"), std::string::npos) << damaged.errors;
  EXPECT_FALSE(std::filesystem::exists(dir / "b.wav"));  // no -F: no output
}

}  // namespace
}  // namespace orlex
