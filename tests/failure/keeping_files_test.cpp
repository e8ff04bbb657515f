// Runs that could lose a recording: a FIFO at the output of --delete-input, one output under two
// spellings, a failed verification or a damaged decode over an existing file, hostile files that
// claim gigabytes, a power cut after --delete-input.
// SPDX-License-Identifier: MIT
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "decoder/decode_file.h"
#include "include/orlex/orlex.h"
#include "tests/support/memory_codec.h"
#include "tests/support/process_memory.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;
using test::list_names;
using test::read_file;
using test::RunResult;
using test::TempDir;
using test::write_file;

const std::string kTool = ORLEX_TOOL;
const std::string kDecoder = ORLEX_DECODER;
constexpr uid_t kNobody = 65534;

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::function<void()>& prepare = {}) {
  return test::Child(program, args, cwd, prepare).wait();
}

std::vector<uint8_t> noise_wav(uint32_t data_size, uint32_t seed = 1) {
  test::WavSpec s;
  s.data_size = data_size;
  s.seed = seed;
  s.signal = test::Signal::noise;
  return test::make_wav(s);
}

// The image with one byte changed in the middle of its second block record.
std::vector<uint8_t> damaged_image(const std::vector<uint8_t>& wav) {
  std::vector<uint8_t> orlex = test::encode_image(wav);
  const uint32_t first = orlex[52] | orlex[53] << 8 | orlex[54] << 16 | uint32_t{orlex[55]} << 24;
  orlex[52 + first + 5000] ^= 0x5A;
  return orlex;
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

// Another user's FIFO in a shared folder takes the encoded bytes and gives them back to the
// verification: were it followed, the input would be deleted and the FIFO's holder keep the
// only copy. Refused before any work, as are the standard streams and devices.
TEST(KeepingFiles, AFifoHeldByAnotherUserNeverTakesTheOnlyCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no other user to hold the FIFO";
  TempDir dir;
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const std::vector<uint8_t> wav = noise_wav(1 << 20);
  write_file(shared / "take.wav", wav);
  const fs::path fifo = shared / "take.orlex";
  const pid_t holder = fork();
  if (holder == 0) {
    alarm(30);  // never outlives the test
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0 || mkfifo(fifo.c_str(), 0666) != 0)
      _exit(126);
    std::vector<uint8_t> held;  // what the writer gives, handed back to the next reader
    const int in = open(fifo.c_str(), O_RDONLY);
    uint8_t buffer[65536];
    for (ssize_t got; in >= 0 && (got = read(in, buffer, sizeof buffer)) > 0;)
      held.insert(held.end(), buffer, buffer + got);
    const int out = open(fifo.c_str(), O_WRONLY);
    if (out >= 0 && write(out, held.data(), held.size())) {
    }
    _exit(0);
  }
  for (int i = 0; i < 2000 && !fs::exists(fifo); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!fs::exists(fifo)) {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "the other user could not make the FIFO here";
  }
  const RunResult r = run(kTool, {"encode", "-f", "--delete-input", "shared/take.wav"}, dir.path());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(first_line(r.errors),
            "orlex: --delete-input needs regular files on both sides: the output "
            "shared/take.orlex is a FIFO or pipe");
  EXPECT_EQ(read_file(shared / "take.wav"), wav);
}

// Two inputs whose outputs are one file under two spellings: the first is converted, the
// second fails and keeps its input, whatever -f says.
TEST(KeepingFiles, OneOutputUnderTwoSpellingsIsWrittenOnce) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string first, second;  // the inputs as the files are
    std::string output;         // the one file
    std::string errors;
  } cases[] = {
      {"another case of the extension",
       {"encode", "-f", "--delete-input", "./x/s.wav", "x/s.WAV"},
       "x/s.wav",
       "x/s.WAV",
       "x/s.orlex",
       "orlex: x/s.WAV: the output x/s.orlex was written by another input\n"},
      {"a linked folder",
       {"encode", "-f", "x/s.wav", "link/s.WAV"},
       "x/s.wav",
       "x/s.WAV",
       "x/s.orlex",
       "orlex: link/s.WAV: the output link/s.orlex was written by another input\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "x");
    fs::create_directory_symlink("x", dir / "link");
    const std::vector<uint8_t> first = noise_wav(9000, 1), second = noise_wav(9000, 2);
    write_file(dir / c.first, first);
    write_file(dir / c.second, second);
    const RunResult r = run(kTool, c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(read_file(dir / c.output), test::encode_image(first));
    EXPECT_EQ(read_file(dir / c.second), second);
  }
}

// A verification that fails (here: the input reads otherwise the second time, through a
// preloaded shim) leaves the output that stood there and the input as they were.
TEST(KeepingFiles, AFailedVerificationLeavesTheExistingOutput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a preloaded shim does not go with a sanitizer's runtime";
#endif
  TempDir dir;
  const std::vector<uint8_t> wav = noise_wav(3 << 20), other = noise_wav(3 << 20, 7);
  write_file(dir / "a.wav", wav);
  write_file(dir / "other.wav", other);
  write_file(dir / "a.orlex", test::encode_image(wav));
  write_file(dir / "other.orlex", test::encode_image(other));
  const struct {
    std::vector<std::string> args;
    std::string input, reread, output;
    std::string errors;
  } cases[] = {
      {{"encode", "-f", "--verify", "-o", "out.orlex", "a.wav"},
       "a.wav",
       "other.wav",
       "out.orlex",
       "orlex: a.wav: verification failed, nothing replaced: the decoded file differs from the "
       "WAV file at byte 44\n"},
      {{"decode", "-f", "--delete-input", "-o", "out.wav", "a.orlex"},
       "a.orlex",
       "other.orlex",
       "out.wav",
       "orlex: a.orlex: verification failed, nothing replaced: the decoded file differs from "
       "the WAV file at byte 44\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    write_file(dir / c.output, kOld);
    const std::vector<uint8_t> input = read_file(dir / c.input);
    const std::vector<std::string> before = list_names(dir.path());
    const RunResult r = run(kTool, c.args, dir.path(), [&c] {
      setenv("LD_PRELOAD", ORLEX_REOPEN_SHIM, 1);
      setenv("ORLEX_TEST_REOPEN_FROM", c.input.c_str(), 1);
      setenv("ORLEX_TEST_REOPEN_TO", c.reread.c_str(), 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(read_file(dir / c.output), kOld);
    EXPECT_EQ(read_file(dir / c.input), input);
    EXPECT_EQ(list_names(dir.path()), before);  // nor a staged file left behind
  }
}

// A damaged decode over an intact file keeps the file, in every program and in the library's
// file call; a new output is written in full (the encoder program's convention, orlex's -F).
TEST(KeepingFiles, ADamagedDecodeNeverReplacesAnIntactFile) {
  TempDir dir;
  const std::vector<uint8_t> wav = noise_wav(3 << 20);
  write_file(dir / "bad.orlex", damaged_image(wav));
  const struct {
    const std::string& program;
    std::vector<std::string> args;
    bool existing;
    std::string errors;
  } cases[] = {
      {kDecoder,
       {"bad.orlex", "out.wav", "-y"},
       true,
       "decoder: bad.orlex: The decoded file has a corruption! The existing output out.wav was "
       "kept.\n"},
      {kDecoder,
       {"bad.orlex", "out.wav"},
       false,
       "decoder: bad.orlex: The decoded file has a corruption!\n"},
      {kTool,
       {"decode", "-f", "-F", "-o", "out.wav", "bad.orlex"},
       true,
       "orlex: bad.orlex: damaged blocks 1, the existing output out.wav is kept\n"},
      {kTool,
       {"decode", "-f", "-o", "out.wav", "bad.orlex"},
       true,
       "orlex: bad.orlex: damaged blocks 1, no output written (-F writes it)\n"},
      {kTool,
       {"decode", "-F", "-o", "out.wav", "bad.orlex"},
       false,
       "orlex: bad.orlex: damaged blocks 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + (c.existing ? " over a file" : " new"));
    fs::remove(dir / "out.wav");
    if (c.existing) write_file(dir / "out.wav", wav);
    const RunResult r = run(c.program, c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, c.errors);
    if (c.existing) {
      EXPECT_EQ(read_file(dir / "out.wav"), wav);
    } else {
      EXPECT_EQ(read_file(dir / "out.wav").size(), wav.size());
    }
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"bad.orlex", "out.wav"}));
  }
  // The library's file call, replacing allowed.
  write_file(dir / "out.wav", wav);
  EXPECT_FALSE(decode_file(dir / "bad.orlex", dir / "out.wav", 2, [](uint32_t, uint32_t) {}));
  EXPECT_EQ(read_file(dir / "out.wav"), wav);
}

constexpr uint32_t kClaim = 0xFFFFFFF0u;

// A 52-byte header that claims 4 GiB of audio.
std::vector<uint8_t> claiming_header() {
  std::vector<uint8_t> header = test::encode_image(noise_wav(4000));
  header.resize(52);
  for (int i = 0; i < 4; ++i) header[48 + i] = static_cast<uint8_t>(kClaim >> (8 * i));
  return header;
}

// The header followed by 8-byte records (the shortest that pass the length check) up to 32 KB.
std::vector<uint8_t> claiming_records() {
  std::vector<uint8_t> records = claiming_header();
  while (records.size() + 8 <= 32768) records.insert(records.end(), {8, 0, 0, 0, 0, 0, 0, 0});
  return records;
}

// A 52-byte header that claims 4 GiB, and 32 KB of 8-byte records that claim as much: the
// output has the length claimed, but its zero-filled blocks are holes.
TEST(HostileFiles, ClaimsOfGigabytesCostNoDisk) {
  TempDir dir;
  {  // holes are what is measured: a file system without them cannot show the bound
    const int fd = open((dir / "probe").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    fs::remove(dir / "probe");
    if (st.st_blocks * 512 > (1 << 20)) GTEST_SKIP() << "this file system makes no holes";
  }
  write_file(dir / "header.orlex", claiming_header());
  write_file(dir / "records.orlex", claiming_records());
  const struct {
    const std::string& program;
    std::vector<std::string> args;
  } cases[] = {
      {kDecoder, {"header.orlex", "out.wav", "-mt=2"}},
      {kDecoder, {"records.orlex", "out.wav", "-mt=2"}},
      {kTool, {"decode", "-F", "-j", "2", "-o", "out.wav", "records.orlex"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    fs::remove(dir / "out.wav");
    const RunResult r = run(c.program, c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    struct stat st {};
    ASSERT_EQ(stat((dir / "out.wav").c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), uint64_t{kClaim} + 44);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t{16} << 20);
    EXPECT_LT(r.peak_rss_kib, 512 * 1024);
  }
}

// A small ext4 file system in an image file, mounted through a loop device (journal commits
// every second), unmounted at the end. Empty `skipped` when it is mounted.
struct LoopExt4 {
  fs::path image, mount;
  std::string skipped;
  bool mounted = false;
  explicit LoopExt4(const fs::path& dir) : image(dir / "disk.img"), mount(dir / "mnt") {
    if (geteuid() != 0) {
      skipped = "not root: no file system to mount";
      return;
    }
    fs::create_directory(mount);
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system(("truncate -s 64M '" + image.string() + "' && mkfs.ext4 -q -F '" +
                     image.string() + "'" + quiet)
                        .c_str()) != 0) {
      skipped = "no mkfs.ext4 here";
      return;
    }
    mounted = std::system(("mount -o loop,commit=1 '" + image.string() + "' '" + mount.string() +
                           "'" + quiet)
                              .c_str()) == 0;
    if (!mounted) skipped = "no loop device to mount an ext4 image on here";
  }
  ~LoopExt4() {
    if (mounted) std::system(("umount '" + mount.string() + "'").c_str());
  }
  // The disk as a power cut would leave it now (what reached the device), mounted read-write
  // (so that its journal is replayed) at `at`; false when that fails.
  bool cut_power_into(const fs::path& copy, const fs::path& at) const {
    fs::create_directory(at);
    return std::system(("cp --sparse=always '" + image.string() + "' '" + copy.string() +
                        "' && mount -o loop '" + copy.string() + "' '" + at.string() + "'")
                           .c_str()) == 0;
  }
};

// --delete-input, then a power cut a few journal commits later: the recording survives, as
// the WAV input or as the complete .orlex file, never as a 0-byte output and no input.
TEST(KeepingFiles, APowerCutAfterDeleteInputLeavesTheRecording) {
  TempDir dir;
  LoopExt4 disk(dir.path());
  if (!disk.skipped.empty()) GTEST_SKIP() << disk.skipped;
  const std::vector<uint8_t> wav = noise_wav(8 << 20);
  write_file(disk.mount / "take.wav", wav);
  sync();
  const RunResult r = run(kTool, {"encode", "--delete-input", "take.wav"}, disk.mount);
  ASSERT_EQ(r.status, 0) << r.errors;
  // Past the next journal commits, long before the kernel writes idle pages back on its own.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const fs::path after = dir / "after";
  ASSERT_TRUE(disk.cut_power_into(dir / "copy.img", after));
  const bool wav_stays = fs::exists(after / "take.wav");
  const std::vector<uint8_t> orlex =
      fs::exists(after / "take.orlex") ? read_file(after / "take.orlex") : std::vector<uint8_t>{};
  std::system(("umount '" + after.string() + "'").c_str());
  if (wav_stays) {
    SUCCEED() << "the input had not gone yet";
  } else {
    EXPECT_EQ(orlex, test::encode_image(wav));
  }
}

using test::peak_kib;
using test::reset_peak;

// The status of decoding `image` to memory and how much the peak memory grew meanwhile (KiB),
// in a child process of its own.
std::pair<int, long> decode_to_memory(const std::vector<uint8_t>& image) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, 0};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    reset_peak();
    const long before = peak_kib();
    uint8_t* out = nullptr;
    size_t size = 0;
    const long result[2] = {
        orlex_decode_buffer(image.data(), image.size(), 2, nullptr, nullptr, &out, &size),
        peak_kib() - before};
    orlex_free(out);
    _exit(write(fds[1], result, sizeof result) == sizeof result ? 0 : 1);
  }
  close(fds[1]);
  long result[2] = {-1, 0};
  if (read(fds[0], result, sizeof result) != sizeof result) result[0] = -1;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return {static_cast<int>(result[0]), result[1]};
}

// The buffer decode allocates no more than its input could hold: a sound record of a block is
// at least 328 bytes, so 32 KB claim at most about 150 MiB; a larger claim is refused. A cut
// image of real audio still decodes in full.
TEST(HostileFiles, ABufferDecodeAllocatesOnlyWhatItsInputCanHold) {
  const std::vector<uint8_t> wav = noise_wav(6 << 20);
  std::vector<uint8_t> cut = test::encode_image(wav);
  cut.resize(cut.size() / 3);
  const struct {
    const char* name;
    std::vector<uint8_t> image;
    int status;
    long most_kib;
  } cases[] = {
      {"a header", claiming_header(), ORLEX_CONTAINER_TOO_LARGE, 64 * 1024},
      {"records", claiming_records(), ORLEX_CONTAINER_TOO_LARGE, 64 * 1024},
      {"a cut image", cut, ORLEX_DAMAGED, 256 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, peak_kib] = decode_to_memory(c.image);
    EXPECT_EQ(status, c.status);
    EXPECT_LT(peak_kib, c.most_kib);
    orlex_info info;
    orlex_info_init(&info);
    EXPECT_EQ(orlex_inspect_buffer(c.image.data(), c.image.size(), &info), ORLEX_OK);
  }
}

}  // namespace
}  // namespace orlex
