// Several threads of one host program converting files at once: outputs right, nobody's umask
// touched.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "decoder/decode_file.h"
#include "encoder/encode_file.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// One thread encodes, one decodes, both with workers of their own, while a third
// creates files as a host program would: every output is right, and every file of
// the third thread has the mode that the umask gives (a umask(0) window would make
// some 0666).
TEST(Concurrency, TwoThreadsEncodeAndDecodeWhileAnotherCreatesFiles) {
  TempDir dir;
  test::WavSpec spec;
  spec.data_size = 1048576 + 40000;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  write_file(dir / "in.wav", wav);
  encode_file(dir / "in.wav", dir / "in.orlex", Mode::normal, 2);
  const std::vector<uint8_t> orlex = read_file(dir / "in.orlex");
  const mode_t old_mask = umask(022);
  constexpr int kRounds = 12;

  std::atomic<bool> converting{true};
  std::atomic<int> wrong_modes{0}, files_made{0};
  std::thread host([&] {
    for (int i = 0; converting.load() || i < 50; ++i) {
      const std::string path = dir / ("host" + std::to_string(i % 64));
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0) continue;
      struct stat st {};
      fstat(fd, &st);
      if ((st.st_mode & 0777) != 0644) ++wrong_modes;
      ++files_made;
      close(fd);
      unlink(path.c_str());
    }
  });
  std::atomic<int> wrong_outputs{0};
  std::thread encoding([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string out = dir / ("e" + std::to_string(i) + ".orlex");
      encode_file(dir / "in.wav", out, Mode::normal, 2);
      if (read_file(out) != orlex) ++wrong_outputs;
    }
  });
  std::thread decoding([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string out = dir / ("d" + std::to_string(i) + ".wav");
      if (!decode_file(dir / "in.orlex", out, 3, [](uint32_t, uint32_t) {})) ++wrong_outputs;
      if (read_file(out) != wav) ++wrong_outputs;
    }
  });
  encoding.join();
  decoding.join();
  converting = false;
  host.join();
  umask(old_mask);
  EXPECT_EQ(wrong_outputs.load(), 0);
  EXPECT_GT(files_made.load(), 0);
  EXPECT_EQ(wrong_modes.load(), 0);
}

}  // namespace
}  // namespace orlex
