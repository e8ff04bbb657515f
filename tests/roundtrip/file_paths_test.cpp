// Files, FIFOs and memory give the same bytes: encoder workers that read their own blocks of a
// file and a writer thread against the in-order streams, at every thread count, damaged and
// cancelled inputs too.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "common/format/format.h"
#include "common/io/status.h"
#include "decoder/decode_file.h"
#include "encoder/encode_file.h"
#include "tests/support/memory_codec.h"
#include "tests/support/orlex_records.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using test::DecodedImage;

DecodedImage decode_through_files(const test::TempDir& dir, const std::vector<uint8_t>& orlex,
                                  uint16_t threads) {
  test::write_file(dir / "in.orlex", orlex);
  std::filesystem::remove(dir / "out.wav");  // a damaged decode never replaces a file
  DecodedImage d;
  std::mutex m;
  d.sound =
      decode_file(dir / "in.orlex", dir / "out.wav", threads, [&](uint32_t block, uint32_t length) {
        const std::lock_guard<std::mutex> lock(m);
        d.damaged.emplace_back(block, length);
      });
  std::sort(d.damaged.begin(), d.damaged.end());
  d.wav = test::read_file(dir / "out.wav");
  return d;
}

TEST(FilePaths, FilesGiveTheBytesOfTheInOrderStreamsAtEveryThreadCount) {
  const struct {
    uint32_t data_size;
    uint32_t trailing;
  } cases[] = {{1048576 + 700000, 0}, {7 * 1048576 + 3, 5000}, {12 * 1048576 + 400000, 17}};
  const test::TempDir dir;
  for (const auto& c : cases) {
    test::WavSpec spec;
    spec.data_size = c.data_size;
    spec.trailing = c.trailing;
    const std::vector<uint8_t> wav = test::make_wav(spec);
    test::write_file(dir / "in.wav", wav);
    for (const Mode mode : {Mode::normal, Mode::fast}) {
      const std::vector<uint8_t> expected = test::encode_image(wav, mode, 1);
      for (const uint16_t threads : {1, 2, 3, 4, 5, 8, 13, 16}) {
        SCOPED_TRACE(testing::Message() << c.data_size << " bytes, mode " << int(mode) << ", "
                                        << threads << " threads");
        encode_file(dir / "in.wav", dir / "out.orlex", mode, threads);
        EXPECT_TRUE(test::read_file(dir / "out.orlex") == expected);
        const DecodedImage d = decode_through_files(dir, expected, threads);
        EXPECT_TRUE(d.sound);
        EXPECT_TRUE(d.wav == wav);
      }
    }
  }
}

// Writes `bytes` into a FIFO from a thread of its own (or reads one into `bytes`).
class FifoPeer {
 public:
  FifoPeer(const std::string& path, std::vector<uint8_t>* bytes, bool writes)
      : thread_([=] {
          const int fd = ::open(path.c_str(), writes ? O_WRONLY : O_RDONLY);
          if (fd < 0) return;
          if (writes) {
            for (size_t done = 0; done < bytes->size();) {
              const ssize_t w = ::write(fd, bytes->data() + done, bytes->size() - done);
              if (w <= 0) break;
              done += static_cast<size_t>(w);
            }
          } else {
            uint8_t buffer[65536];
            ssize_t r;
            while ((r = ::read(fd, buffer, sizeof buffer)) > 0)
              bytes->insert(bytes->end(), buffer, buffer + r);
          }
          ::close(fd);
        }) {}
  ~FifoPeer() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(FilePaths, FifosAreReadAndWrittenInOrderWithTheSameBytes) {
  test::WavSpec spec;
  spec.data_size = 6 * 1048576 + 2;
  spec.trailing = 100;
  std::vector<uint8_t> wav = test::make_wav(spec);
  std::vector<uint8_t> orlex = test::encode_image(wav, Mode::normal, 1);
  const test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const uint16_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    {  // a FIFO as the input of each side
      {
        FifoPeer peer(dir / "fifo", &wav, true);
        encode_file(dir / "fifo", dir / "out.orlex", Mode::normal, threads);
      }
      EXPECT_TRUE(test::read_file(dir / "out.orlex") == orlex);
      {
        FifoPeer peer(dir / "fifo", &orlex, true);
        EXPECT_TRUE(decode_file(dir / "fifo", dir / "out.wav", threads, [](uint32_t, uint32_t) {}));
      }
      EXPECT_TRUE(test::read_file(dir / "out.wav") == wav);
    }
    {  // a FIFO as the output of each side
      test::write_file(dir / "in.wav", wav);
      test::write_file(dir / "in.orlex", orlex);
      std::vector<uint8_t> got;
      {
        FifoPeer peer(dir / "fifo", &got, false);
        encode_file(dir / "in.wav", dir / "fifo", Mode::normal, threads);
      }
      EXPECT_TRUE(got == orlex);
      got.clear();
      {
        FifoPeer peer(dir / "fifo", &got, false);
        EXPECT_TRUE(
            decode_file(dir / "in.orlex", dir / "fifo", threads, [](uint32_t, uint32_t) {}));
      }
      EXPECT_TRUE(got == wav);
    }
  }
}

// Damage in the middle (a record length, a frame byte) and a file cut short (the blocks after
// its end are zeros, a hole in the output file): the same PCM and the same damaged blocks as
// the in-order decoder reading from memory.
TEST(FilePaths, DamagedFilesDecodeAsInOrderAtEveryThreadCount) {
  test::WavSpec spec;
  spec.data_size = 10 * 1048576 + 6;
  spec.trailing = 300;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  const std::vector<uint8_t> good = test::encode_image(wav, Mode::normal, 1);
  std::vector<size_t> records;  // where each record starts
  for (const test::Record& r : test::walk_records(good)) records.push_back(r.at);
  ASSERT_EQ(records.size(), 10u);
  std::vector<uint8_t> length_hit = good;
  length_hit[records[2] + 2] ^= 0x40;
  std::vector<uint8_t> frame_hit = good;
  frame_hit[records[4] + 5000] ^= 0x10;
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(records[6] + 1000));
  const test::TempDir dir;
  for (const auto* bad : {&length_hit, &frame_hit, &cut}) {
    const DecodedImage expected = test::decode_image(*bad, 1);
    EXPECT_FALSE(expected.sound);
    for (const uint16_t threads : {2, 3, 8, 16}) {
      SCOPED_TRACE(testing::Message() << "case " << (bad - &length_hit) << ", " << threads);
      const DecodedImage d = decode_through_files(dir, *bad, threads);
      EXPECT_EQ(d.sound, expected.sound);
      EXPECT_EQ(d.damaged, expected.damaged);
      EXPECT_TRUE(d.wav == expected.wav);
    }
  }
}

// A cancel from the progress callback (on the calling thread, while workers read and write
// their blocks) stops the run and leaves no output.
TEST(FilePaths, ACancelStopsEveryThreadCountAndLeavesNoOutput) {
  test::WavSpec spec;
  spec.data_size = 12 * 1048576;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  const test::TempDir dir;
  test::write_file(dir / "in.wav", wav);
  test::write_file(dir / "in.orlex", test::encode_image(wav, Mode::fast, 1));
  struct Count {
    uint64_t calls = 0;
    uint64_t last_done = 0;
  };
  const auto stop_at_half = [](void* context, uint64_t done, uint64_t total) {
    Count& c = *static_cast<Count*>(context);
    ++c.calls;
    EXPECT_GE(done, c.last_done);
    c.last_done = done;
    return done * 2 >= total ? 1 : 0;
  };
  uint64_t encode_calls = 0, decode_calls = 0;  // with one thread: the others report alike
  for (const uint16_t threads : {1, 3, 16}) {
    SCOPED_TRACE(threads);
    Count c;
    try {
      encode_file(dir / "in.wav", dir / "out.orlex", Mode::normal, threads, 0, {stop_at_half, &c});
      ADD_FAILURE() << "not cancelled";
    } catch (const FileFailure& failure) {
      EXPECT_EQ(failure.status(), ORLEX_CANCELLED);
    }
    if (threads == 1) encode_calls = c.calls;
    EXPECT_GE(c.calls, 5u);  // a report a block at least, to the half
    EXPECT_EQ(c.calls, encode_calls);
    Count d;
    try {
      decode_file(dir / "in.orlex", dir / "out.wav", threads, [](uint32_t, uint32_t) {},
                  {stop_at_half, &d});
      ADD_FAILURE() << "not cancelled";
    } catch (const FileFailure& failure) {
      EXPECT_EQ(failure.status(), ORLEX_CANCELLED);
    }
    if (threads == 1) decode_calls = d.calls;
    EXPECT_GE(d.calls, 3u);
    EXPECT_EQ(d.calls, decode_calls);
    EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"in.orlex", "in.wav"}));
  }
}

}  // namespace
}  // namespace orlex
