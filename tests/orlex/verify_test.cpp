// The orlex program's --verify and --delete-input on files whose extra chunk would or would not
// come back byte for byte. (Verification byte by byte: orlex/verify_test.cpp.)
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;

// The one chunk between the format and the data chunk comes back tagged LIST: a WAV file whose
// chunk has another tag would decode to a file of its own length that differs in bytes 36 to 39.
// It is refused before anything is written (the plain header takes it); the input stays.
TEST(OrlexVerify, AChunkThatWouldNotComeBackIsRefusedAndTheInputKept) {
  struct Case {
    const char* tag;
    const char* option;
    bool verified;
  };
  const Case cases[] = {
      {"LIST", "--verify", true},        {"LIST", "--delete-input", true},
      {"junk", "--verify", false},       {"junk", "--delete-input", false},
      {"fact", "--delete-input", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.option);
    test::TempDir dir;
    test::WavSpec spec;
    spec.data_size = 300000;
    spec.extra_tag = c.tag;
    spec.extra_size = 26;
    const std::vector<uint8_t> wav = test::make_wav(spec);
    test::write_file(dir.path() / "take.wav", wav);
    const test::RunResult r =
        test::run_program(ORLEX_TOOL, {"encode", "-q", c.option, "take.wav"}, dir.path());
    if (c.verified) {
      EXPECT_EQ(r.status, 0) << r.errors;
      EXPECT_TRUE(fs::exists(dir.path() / "take.orlex"));
      EXPECT_EQ(fs::exists(dir.path() / "take.wav"), std::string(c.option) == "--verify");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors.rfind("orlex: take.wav: Only a LIST chunk may stand", 0), 0u) << r.errors;
    EXPECT_FALSE(fs::exists(dir.path() / "take.orlex"));
    EXPECT_EQ(test::read_file(dir.path() / "take.wav"), wav);
  }
}

}  // namespace
}  // namespace orlex
