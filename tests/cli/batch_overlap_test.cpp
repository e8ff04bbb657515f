// Batch mode with threads, where files overlap: outputs that wait for their turn hold slots.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/memory_codec.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;

// Everything a FIFO gets until its writer closes it; the FIFO is opened for reading at once,
// so that the writer, once it opens it, never waits for a reader.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& path) : path_(path) {
    thread_ = std::thread([this] {
      const int fd = open(path_.c_str(), O_RDONLY);  // waits for the writer
      if (fd < 0) return;
      uint8_t buffer[65536];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes_.insert(bytes_.end(), buffer, buffer + n);
      close(fd);
    });
  }
  // Ends the wait of a reader that no writer came for, then waits for the reader.
  std::vector<uint8_t> finish() {
    const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    thread_.join();
    return bytes_;
  }

 private:
  fs::path path_;
  std::vector<uint8_t> bytes_;
  std::thread thread_;
};

// The files after the one whose turn it is are read and coded meanwhile; those whose output is
// written in place (a FIFO) keep their coded blocks until their turn, and enough of them could
// take every slot of the run. The file whose turn it is must still get one: the run ends, and
// every output holds what one file at a time would have written.
TEST(BatchOverlap, OutputsWaitingForTheirTurnLeaveASlotToTheFileBeforeThem) {
  test::TempDir dir;
  const fs::path in = dir.path() / "in";
  const fs::path out = dir.path() / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  std::vector<std::vector<uint8_t>> wavs;
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (size_t i = 0; i < names.size(); ++i) {
    test::WavSpec spec;
    spec.data_size = (i == 0 ? 16u : 6u) << 20;  // blocks of 1 MiB
    spec.seed = static_cast<uint32_t>(i + 1);
    wavs.push_back(test::make_wav(spec));
    test::write_file(in / (names[i] + ".wav"), wavs.back());
  }
  std::vector<std::unique_ptr<FifoReader>> readers;
  for (size_t i = 1; i < names.size(); ++i) {
    const fs::path fifo = out / (names[i] + ".orlex");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    readers.push_back(std::make_unique<FifoReader>(fifo));
  }
  // A run that stalls is ended by the alarm instead of hanging the test.
  const test::RunResult r = test::run_program(ORLEX_ENCODER, {"in/*", "out/*", "-y", "-mt=2"},
                                              dir.path().string(), [] { alarm(120); });
  std::vector<std::vector<uint8_t>> written;
  for (auto& reader : readers) written.push_back(reader->finish());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(test::read_file(out / "a.orlex"), test::encode_image(wavs[0]));
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(written[i - 1], test::encode_image(wavs[i])) << names[i];
}

}  // namespace
}  // namespace orlex
