// `orlex test` over many inputs with threads, where the inputs overlap: the lines and status of
// one input after another.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using test::RunResult;
using test::TempDir;

// Runs orlex in `cwd`, standard input from /dev/null.
RunResult orlex_in(const TempDir& dir, std::vector<std::string> args) {
  return test::run_program(ORLEX_TOOL, args, dir.path().string(), [] {
    const int fd = open("/dev/null", O_RDONLY);
    if (fd >= 0) dup2(fd, STDIN_FILENO);
  });
}

// A long input first and short ones after it, which finish first when they overlap; one of
// them damaged, one missing, one no .orlex file at all. Each -j gives the lines of -j 1.
TEST(OrlexTestOverlap, LinesComeInTheOrderOfTheInputsWhicheverFinishesFirst) {
  TempDir dir;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 8; ++i) {
    test::WavSpec spec;
    spec.data_size = (i == 0 ? 12u : 1u) << 20;
    spec.seed = i + 1;
    const std::string name = "in" + std::to_string(i);
    test::write_file(dir.path() / (name + ".wav"), test::make_wav(spec));
    ASSERT_EQ(
        test::run_program(ORLEX_ENCODER, {dir / (name + ".wav"), dir / (name + ".orlex")}).status,
        0);
    names.push_back(name + ".orlex");
  }
  std::vector<uint8_t> damaged = test::read_file(dir.path() / names[3]);
  damaged[damaged.size() / 2] ^= 0x5A;
  test::write_file(dir.path() / names[3], damaged);
  names.insert(names.begin() + 5, "missing.orlex");
  names.insert(names.begin() + 2, "in1.wav");
  std::vector<std::string> args = {"test", "-j", "1"};
  args.insert(args.end(), names.begin(), names.end());
  const RunResult one_at_a_time = orlex_in(dir, args);
  EXPECT_EQ(one_at_a_time.status, 1);
  EXPECT_EQ(one_at_a_time.output.substr(0, one_at_a_time.output.find('\n')), "in0.orlex: ok");
  EXPECT_NE(one_at_a_time.output.find("in3.orlex: damaged blocks 0"), std::string::npos)
      << one_at_a_time.output;
  for (const char* threads : {"2", "4", "16"}) {
    SCOPED_TRACE(threads);
    args[2] = threads;
    const RunResult overlapped = orlex_in(dir, args);
    EXPECT_EQ(overlapped.output, one_at_a_time.output);
    EXPECT_EQ(overlapped.errors, one_at_a_time.errors);
    EXPECT_EQ(overlapped.status, one_at_a_time.status);
  }
}

}  // namespace
}  // namespace orlex
