// Decoder golden files from independent encoders: exact WAV bytes, exact output lines, exit status.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;

// Runs the decoder program on each .orlex file in the vectors folder and compares its printed
// text, exit status and WAV file with what is stored beside it. The sorted file stems serve both
// as test parameters and as test names, so a stem must hold only characters that a test name
// accepts. A vector without a .wav beside it expects the run to leave no output file.
std::vector<std::string> vector_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(test::test_data("vectors")))
    if (e.path().extension() == ".orlex") names.push_back(e.path().stem());
  std::sort(names.begin(), names.end());
  return names;
}

class Vector : public testing::TestWithParam<std::string> {};

TEST_P(Vector, DecodesToItsWavAndPrintsItsLines) {
  const fs::path dir = test::test_data("vectors");
  const std::string name = GetParam();
  const std::vector<uint8_t> expect = test::read_file(dir / (name + ".expect"));
  const std::string expected_output(expect.begin(), expect.end());
  test::TempDir out;
  for (const char* threads : {"-mt=1", "-mt=4"}) {
    SCOPED_TRACE(threads);
    const test::RunResult r = test::run_program(
        ORLEX_DECODER, {(dir / (name + ".orlex")).string(), out / "out.wav", "-y", threads});
    EXPECT_EQ(r.output, expected_output);
    // The status has no golden file of its own: an empty .expect means 0, and text of any kind
    // means 1.
    EXPECT_EQ(r.status, expected_output.empty() ? 0 : 1);
    if (fs::exists(dir / (name + ".wav"))) {
      EXPECT_TRUE(test::read_file(out / "out.wav") == test::read_file(dir / (name + ".wav")));
    } else {
      EXPECT_FALSE(fs::exists(out / "out.wav"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Golden, Vector, testing::ValuesIn(vector_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace orlex
