// Verification of a conversion: every byte compared, a difference named by its place.
// SPDX-License-Identifier: MIT
#include "orlex/verify.h"

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex::tool {
namespace {

// An .orlex file checked against WAV files that differ from what it decodes to: in one byte
// (the file keeps its length), or in length. Every one fails, naming where the difference is;
// the file it decodes to passes.
TEST(Verify, EveryDifferingByteAndEveryDifferingLengthFails) {
  test::TempDir dir;
  test::WavSpec spec;
  spec.data_size = 2 * 1048576 + 12345;  // three blocks
  spec.extra_tag = "LIST";
  spec.extra_size = 30;
  spec.trailing = 100;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  test::write_file(dir / "in.wav", wav);
  ASSERT_EQ(orlex_encode_file((dir / "in.wav").c_str(), (dir / "in.orlex").c_str(), 0, 2),
            ORLEX_OK);
  EXPECT_EQ(compare_decoded(dir / "in.orlex", dir / "in.wav", 2, {}), "");

  struct Case {
    const char* name;
    size_t flip;        // the byte changed, or SIZE_MAX
    long long resize;   // bytes added (or taken away) at the end
    const char* where;  // in the reason
  };
  const size_t last = wav.size() - 1;
  const std::string last_text = "byte " + std::to_string(last);
  const std::string second_block = "byte " + std::to_string(82 + 1048576 + 7);
  const std::string inside_block = "byte " + std::to_string(82 + 300001);
  const Case cases[] = {
      {"first byte", 0, 0, "byte 0"},
      {"the extra chunk", 60, 0, "byte 60"},
      {"a sample of the second block", 82 + 1048576 + 7, 0, second_block.c_str()},
      {"a sample deep inside the first block", 82 + 300001, 0, inside_block.c_str()},
      {"the last trailing byte", last, 0, last_text.c_str()},
      {"one byte more", SIZE_MAX, 1, ""},
      {"one byte less", SIZE_MAX, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> other = wav;
    if (c.flip != SIZE_MAX) other[c.flip] ^= 0x10;
    other.resize(static_cast<size_t>(static_cast<long long>(other.size()) + c.resize), 0);
    test::write_file(dir / "other.wav", other);
    const std::string reason = compare_decoded(dir / "in.orlex", dir / "other.wav", 2, {});
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(reason.find(c.where), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace orlex::tool
