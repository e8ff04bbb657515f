// The same WAV bytes through every way in (a path, a redirected standard input, a pipe, a path to
// standard output) give the same output or the same refusal, and a regular file's refusal comes
// before any output byte.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/format/bytes.h"
#include "common/io/status.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;

const std::string kTool = ORLEX_TOOL;

// The message of the first line on standard error, without the program and the path, and
// without what only a file of known size can add ("the file holds ... after it").
std::string reason_of(const std::string& errors) {
  const size_t first = errors.find(": ");
  const size_t second = first == std::string::npos ? first : errors.find(": ", first + 2);
  const size_t end = errors.find_first_of("!\n", second);
  return second == std::string::npos ? errors : errors.substr(second + 2, end - second - 2);
}

std::vector<uint8_t> with_chunk_before_data(const char* tag, uint32_t size) {
  test::WavSpec s;
  s.data_size = 300000;
  s.extra_tag = tag;
  s.extra_size = size;
  return test::make_wav(s);
}

TEST(WaysIn, APathARedirectAndAPipeGiveTheSameBytesOrTheSameRefusal) {
  test::WavSpec spec;
  spec.data_size = 2500000;
  const std::vector<uint8_t> canonical = test::make_wav(spec);
  std::vector<uint8_t> streamed = canonical;  // what a writer to a pipe leaves: no sizes
  store_le32(streamed.data() + 4, 0xFFFFFFFF);
  store_le32(streamed.data() + 40, 0xFFFFFFFF);
  std::vector<uint8_t> zero_size = canonical;  // data size 0, the samples after it
  store_le32(zero_size.data() + 40, 0);
  const std::vector<uint8_t> short_file(canonical.begin(), canonical.end() - 1000);
  const struct {
    const char* name;
    std::vector<uint8_t> wav;
  } cases[] = {
      {"canonical", canonical},
      {"LIST before the data", with_chunk_before_data("LIST", 26)},
      {"bext before the data", with_chunk_before_data("bext", 602)},
      {"streamed, sizes 0xFFFFFFFF", streamed},
      {"data size 0 and samples after it", zero_size},
      {"shorter than its data size", short_file},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    test::write_file(dir / "in.wav", c.wav);
    for (const std::string option : {"", "--plain-header"}) {
      SCOPED_TRACE(std::string(c.name) + " " + option);
      const std::string tool = kTool + " encode -q " + option;
      const test::RunResult path =
          test::run_program("/bin/sh", {"-c", tool + " -f in.wav -o path.orlex"}, dir.path());
      const test::RunResult redirect =
          test::run_program("/bin/sh", {"-c", tool + " - < in.wav > redirect.orlex"}, dir.path());
      const test::RunResult pipe = test::run_program(
          "/bin/sh", {"-c", "cat in.wav | " + tool + " - > pipe.orlex"}, dir.path());
      const test::RunResult named_to_stdout =
          test::run_program("/bin/sh", {"-c", tool + " in.wav -o - > named.orlex"}, dir.path());
      EXPECT_EQ(redirect.status, path.status) << redirect.errors;
      EXPECT_EQ(pipe.status, path.status) << pipe.errors;
      EXPECT_EQ(reason_of(redirect.errors), reason_of(path.errors));
      EXPECT_EQ(reason_of(pipe.errors), reason_of(path.errors));
      EXPECT_EQ(named_to_stdout.status, path.status) << named_to_stdout.errors;
      EXPECT_EQ(reason_of(named_to_stdout.errors), reason_of(path.errors));
      if (path.status == 0) {
        const std::vector<uint8_t> bytes = test::read_file(dir / "path.orlex");
        EXPECT_TRUE(test::read_file(dir / "redirect.orlex") == bytes);
        EXPECT_TRUE(test::read_file(dir / "pipe.orlex") == bytes);
        EXPECT_TRUE(test::read_file(dir / "named.orlex") == bytes);
      } else {
        EXPECT_FALSE(fs::exists(dir.path() / "path.orlex"));
        // A regular file is refused before the first byte, also to standard output.
        EXPECT_EQ(fs::file_size(dir.path() / "redirect.orlex"), 0u);
        EXPECT_EQ(fs::file_size(dir.path() / "named.orlex"), 0u);
      }
      fs::remove(dir.path() / "path.orlex");
    }
  }
}

// A pipe without a data size: the block stream waits in an unnamed file of the temporary
// folder; nothing is left there, whether the run ends well or is refused.
TEST(WaysIn, APipeWithoutADataSizeLeavesNothingInTheTemporaryFolder) {
  test::WavSpec spec;
  spec.data_size = 3000000;
  std::vector<uint8_t> streamed = test::make_wav(spec);
  store_le32(streamed.data() + 4, 0xFFFFFFFF);
  store_le32(streamed.data() + 40, 0xFFFFFFFF);
  test::TempDir dir;
  fs::create_directory(dir.path() / "tmp");
  test::write_file(dir / "in.wav", streamed);
  const std::string env = "TMPDIR=" + (dir / "tmp") + " ";
  const test::RunResult to_stdout = test::run_program(
      "/bin/sh", {"-c", "cat in.wav | " + env + kTool + " encode -q --plain-header - > out.orlex"},
      dir.path());
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.errors;
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
  const test::RunResult decoded =
      test::run_program(kTool, {"decode", "-q", "out.orlex", "-o", "back.wav"}, dir.path());
  ASSERT_EQ(decoded.status, 0) << decoded.errors;
  std::vector<uint8_t> expected = test::make_wav(spec);  // the plain header: the true sizes
  EXPECT_TRUE(test::read_file(dir / "back.wav") == expected);
  // Without the option: refused at the header, nothing written.
  const test::RunResult refused = test::run_program(
      "/bin/sh", {"-c", "cat in.wav | " + env + kTool + " encode -q - > refused.orlex"},
      dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.errors.find("--plain-header takes it"), std::string::npos) << refused.errors;
  EXPECT_EQ(fs::file_size(dir.path() / "refused.orlex"), 0u);
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

// What users pipe: a decoder's WAV stream without sizes. Skipped where ffmpeg is missing.
TEST(WaysIn, AnFfmpegPipeEncodesAsTheFileFfmpegWrites) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  test::WavSpec spec;
  spec.data_size = 1800000;
  test::TempDir dir;
  test::write_file(dir / "in.wav", test::make_wav(spec));
  const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -i in.wav -c:a pcm_s16le ";
  const test::RunResult r =
      test::run_program("/bin/sh",
                        {"-c", ffmpeg + "file.wav && " + ffmpeg + "-f wav - | " + kTool +
                                   " encode -q --plain-header - -o piped.orlex && " + kTool +
                                   " encode -q file.wav -o file.orlex"},
                        dir.path());
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(test::read_file(dir / "piped.orlex") == test::read_file(dir / "file.orlex"));
}

}  // namespace
}  // namespace orlex
