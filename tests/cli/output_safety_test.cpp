// Outputs that must not destroy what the user keeps: the input itself, files of the input's kind,
// planted links, outputs that appear meanwhile, standard output's own file; and what a run keeps.
// SPDX-License-Identifier: MIT
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "common/format/format.h"
#include "common/io/status.h"
#include "encoder/encode_file.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;
using test::list_names;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kEncoder = ORLEX_ENCODER;
const std::string kDecoder = ORLEX_DECODER;
const std::vector<uint8_t> kKeep = {'k', 'e', 'e', 'p'};

std::vector<uint8_t> wav_of(uint32_t data_size, uint32_t seed = 1) {
  test::WavSpec s;
  s.data_size = data_size;
  s.seed = seed;
  return test::make_wav(s);
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& wav) {
  MemoryReader in(wav.data(), wav.size());
  MemoryWriter out;
  encode_stream(in, out, Mode::normal, 2);
  return std::move(out.bytes);
}

std::string line(std::string_view text) {
  return std::string(text) + "\n";
}

// A snapshot of a folder: every name (links not followed) and the bytes behind it.
std::map<std::string, std::vector<uint8_t>> snapshot(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) {
      files[name] = {'-', '>'};
      const std::string target = fs::read_symlink(e.path()).string();
      files[name].insert(files[name].end(), target.begin(), target.end());
    } else if (e.is_regular_file()) {
      files[name] = read_file(e.path());
    } else {
      files[name] = {};
    }
  }
  return files;
}

// The output is the input, or a file of the input's kind: refused before any output
// exists, one line, status 1, every file as it was; older outputs of the other kind
// are still replaced.
TEST(OutputSafety, NeverReplacesTheInputOrAFileOfTheInputsKind) {
  TempDir dir;
  const std::vector<uint8_t> a = wav_of(60000, 1), b = wav_of(50000, 2);
  const std::vector<uint8_t> a_orlex = encode(a), b_orlex = encode(b);
  write_file(dir / "a.wav", a);
  write_file(dir / "b.wav", b);
  write_file(dir / "a.orlex", a_orlex);
  write_file(dir / "b.orlex", b_orlex);
  fs::create_hard_link(dir / "a.wav", dir / "hard.orlex");
  fs::create_hard_link(dir / "a.orlex", dir / "hard.wav");
  fs::create_symlink("a.wav", dir / "sym.orlex");
  fs::create_symlink("a.orlex", dir / "sym.wav");
  fs::create_symlink("b.wav", dir / "to_b.orlex");
  // A batch folder whose output for one.wav is a link back to it.
  fs::create_directory(dir / "batch");
  write_file(dir.path() / "batch" / "one.wav", a);
  fs::create_symlink("one.wav", dir.path() / "batch" / "one.orlex");
  // WAV files of the other kinds: 64-bit (RF64, BW64) and big-endian (RIFX).
  for (const char* kind : {"RF64", "BW64", "RIFX"}) {
    std::vector<uint8_t> other = b;
    std::copy(kind, kind + 4, other.begin());
    write_file(dir / (std::string(kind) + ".orlex"), other);
  }
  const auto before = snapshot(dir.path());

  const struct {
    const std::string& program;
    std::vector<std::string> args;
    std::string_view line;
  } refused[] = {
      {kEncoder, {"a.wav", "a.wav", "-y"}, msg::kOutputIsInput},
      {kEncoder, {"a.wav", "./a.wav", "-y", "-mt=3"}, msg::kOutputIsInput},
      {kEncoder, {"a.wav", "hard.orlex", "-y"}, msg::kOutputIsInput},
      {kEncoder, {"a.wav", "sym.orlex", "-y"}, msg::kOutputIsInput},
      {kEncoder, {"sym.orlex", "a.wav", "-y"}, msg::kOutputIsInput},
      {kDecoder, {"a.orlex", "a.orlex", "-y"}, msg::kOutputIsInput},
      {kDecoder, {"a.orlex", "hard.wav", "-y"}, msg::kOutputIsInput},
      {kDecoder, {"a.orlex", "sym.wav", "-y", "-mt=2"}, msg::kOutputIsInput},
      {kEncoder, {"batch/*", "batch/*", "-y"}, msg::kOutputIsInput},
      // encoder *.wav -y with two WAV files: the second is no output.
      {kEncoder, {"a.wav", "b.wav", "-y"}, msg::kOutputIsWav},
      {kEncoder, {"a.wav", "to_b.orlex", "-y"}, msg::kOutputIsWav},
      {kDecoder, {"a.orlex", "b.orlex", "-y"}, msg::kOutputIsOrlex},
      {kEncoder, {"a.wav", "RF64.orlex", "-y"}, msg::kOutputIsWav},
      {kEncoder, {"a.wav", "BW64.orlex", "-y"}, msg::kOutputIsWav},
      {kEncoder, {"a.wav", "RIFX.orlex", "-y"}, msg::kOutputIsWav},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.program + " " + c.args[0] + " " + c.args[1]);
    const test::RunResult r = test::run_program(c.program, c.args, dir.path());
    EXPECT_EQ(r.output, line(c.line));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(snapshot(dir.path()) == before) << "a file changed";
  }

  // Without -y such outputs exist and are skipped, as every existing one: a line on standard
  // error, nothing on standard output, status 0 (encoder *.wav with two WAV files).
  test::RunResult r = test::run_program(kEncoder, {"a.wav", "b.wav"}, dir.path());
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "encoder: b.wav: exists, not replaced (use -y)\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(snapshot(dir.path()) == before) << "a file changed";
  // An older .orlex under the encoder, an older WAV under the decoder: replaced.
  r = test::run_program(kEncoder, {"b.wav", "a.orlex", "-y"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(dir / "a.orlex") == b_orlex);
  r = test::run_program(kDecoder, {"a.orlex", "a.wav", "-y"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(dir / "a.wav") == b);
}

// A stream that keeps nothing (a pipe, /dev/null) is never an existing output: it is written
// without -y. A link to nothing in a batch folder is passed over with a line, the batch goes on.
TEST(OutputSafety, StreamsAreNoExistingOutputsAndLinksToNothingArePassedOver) {
  TempDir dir;
  const std::vector<uint8_t> a = wav_of(60000, 1);
  write_file(dir / "a.wav", a);
  test::RunResult r = test::run_program(kEncoder, {"a.wav", "/dev/stdout"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::vector<uint8_t>(r.output.begin(), r.output.end()) == encode(a));
  EXPECT_EQ(r.errors, "");
  r = test::run_program(kEncoder, {"a.wav", "/dev/null"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");

  fs::create_directory(dir / "in");
  write_file(dir.path() / "in" / "1.wav", a);
  fs::create_symlink("gone.wav", dir.path() / "in" / "2.wav");
  write_file(dir.path() / "in" / "3.wav", a);
  const struct {
    const std::string& program;
    std::vector<std::string> args;
    std::string errors;
  } cases[] = {
      {kEncoder, {"in/*", "out/*", "-mt=2"}, "encoder: in/2.wav: a link to nothing, passed over\n"},
      {ORLEX_TOOL,
       {"encode", "-r", "-d", "tool", "in"},
       "orlex: in/2.wav: a link to nothing, passed over\n"},
  };
  fs::create_directory(dir / "out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    r = test::run_program(c.program, c.args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, c.errors);
    const std::string out = c.program == kEncoder ? "out" : "tool";
    EXPECT_EQ(list_names(dir / out), (std::vector<std::string>{"1.orlex", "3.orlex"}));
  }
}

// The kernel's protected-symlinks rule, applied to the output: in a sticky
// world-writable folder a link is followed only when it is the runner's own or the
// folder owner's.
TEST(OutputSafety, ALinkPlantedInASharedFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: links of other users cannot be made";
  TempDir dir;
  const std::vector<uint8_t> wav = wav_of(60000);
  const std::vector<uint8_t> orlex = encode(wav);
  write_file(dir / "in.wav", wav);
  const uid_t kOther = 4242, kNobody = 65534;
  const struct {
    const char* name;
    fs::perms folder_mode;
    uid_t folder_owner, link_owner;
    bool followed;
  } cases[] = {
      {"someone else's link, sticky shared folder", fs::perms::all | fs::perms::sticky_bit, 0,
       kNobody, false},
      {"own link, sticky shared folder", fs::perms::all | fs::perms::sticky_bit, 0, 0, true},
      {"folder owner's link", fs::perms::all | fs::perms::sticky_bit, kNobody, kNobody, true},
      {"someone else's link, not sticky", fs::perms::all, 0, kNobody, true},
      {"someone else's link, sticky, not world-writable",
       fs::perms::owner_all | fs::perms::group_all | fs::perms::sticky_bit, 0, kNobody, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path shared = dir.path() / "shared";
    fs::remove_all(shared);
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    fs::permissions(shared, c.folder_mode);
    write_file(dir / "victim", kKeep);
    ASSERT_EQ(chown((dir / "victim").c_str(), kOther, kOther), 0);
    fs::create_symlink(dir / "victim", shared / "out.orlex");
    ASSERT_EQ(lchown((shared / "out.orlex").c_str(), c.link_owner, c.link_owner), 0);

    const test::RunResult r =
        test::run_program(kEncoder, {"in.wav", "shared/out.orlex", "-y"}, dir.path());
    EXPECT_EQ(r.status, c.followed ? 0 : 1);
    EXPECT_EQ(r.output, c.followed ? "" : line(msg::kOutputLinkNotFollowed));
    EXPECT_TRUE(fs::is_symlink(shared / "out.orlex"));
    EXPECT_TRUE(read_file(dir / "victim") == (c.followed ? orlex : kKeep));
  }
  // A link to a folder, planted higher up in the output path, is judged the same way: the
  // victim's file in the folder it names stays.
  const fs::path shared = dir.path() / "shared";
  fs::remove_all(shared);
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory(dir / "victims");
  write_file(dir / "victims/out.orlex", kKeep);
  fs::create_directory_symlink(dir / "victims", shared / "sub");
  ASSERT_EQ(lchown((shared / "sub").c_str(), kNobody, kNobody), 0);
  for (const auto& program : {kEncoder, std::string(ORLEX_TOOL)}) {
    SCOPED_TRACE(program);
    const std::vector<std::string> args =
        program == kEncoder
            ? std::vector<std::string>{"in.wav", "shared/sub/out.orlex", "-y"}
            : std::vector<std::string>{"encode", "-f", "-o", "shared/sub/out.orlex", "in.wav"};
    const test::RunResult r = test::run_program(program, args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output + r.errors, "");
    EXPECT_TRUE(read_file(dir / "victims/out.orlex") == kKeep);
  }
}

// Opens a FIFO for writing once a reader has it open; -1 after 20 s without one.
int open_for_writing(const fs::path& fifo) {
  for (int i = 0; i < 4000; ++i) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t w = write(fd, data, size);
    if (w <= 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// An output that someone else creates while the run is busy is theirs: the run
// skips it as an existing output, and leaves no temporary file. It may appear
// while the input's header is still being read (after the run looked for it) or
// once the temporary output is begun.
TEST(OutputSafety, AnOutputThatAppearsMeanwhileIsNotReplaced) {
  signal(SIGPIPE, SIG_IGN);
  const std::vector<uint8_t> wav = wav_of(3 * 1048576);
  const std::vector<uint8_t> orlex = encode(wav);
  for (const bool before_header : {true, false}) {
    for (const auto& [program, input] : {std::pair{kEncoder, &wav}, std::pair{kDecoder, &orlex}}) {
      SCOPED_TRACE(testing::Message()
                   << program << (before_header ? ", before the header" : ", after it"));
      TempDir dir;
      ASSERT_EQ(mkfifo((dir / "in").c_str(), 0600), 0);
      test::Child child(program, {"in", "out", "-mt=2"}, dir.path().string());
      const int fifo = open_for_writing(dir / "in");
      if (fifo < 0) {
        kill(child.pid(), SIGKILL);
        child.wait();
        FAIL() << "the program never opened its input";
      }
      // The input is open, so the run has looked for the output and found none.
      if (before_header) write_file(dir / "out", kKeep);
      // The header first: the temporary output is begun once it is read.
      const size_t header = program == kEncoder ? kWavHeaderSize : kContainerHeaderSize;
      EXPECT_TRUE(write_all(fifo, input->data(), header));
      if (!before_header) {
        bool begun = false;
        for (int i = 0; i < 4000 && !begun; ++i) {
          begun = list_names(dir.path()).size() > 1;
          if (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(begun) << "no output was begun";
        write_file(dir / "out", kKeep);  // someone else's, made while the run is busy
      }
      // Found before the output is begun, the run stops reading: the rest may not go in.
      const bool rest = write_all(fifo, input->data() + header, input->size() - header);
      if (!before_header) {
        EXPECT_TRUE(rest);
      }
      close(fifo);
      const test::RunResult r = child.wait();
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"in", "out"}));
      EXPECT_EQ(read_file(dir / "out"), kKeep);
    }
  }
}

// A file with a damaged block, for lines printed while the output is written.
struct DamagedFile {
  std::vector<uint8_t> wav, orlex;
  DamagedFile() {
    test::WavSpec s;
    s.data_size = 2 * 1048576 + 40000;
    s.signal = test::Signal::noise;
    wav = test::make_wav(s);
    orlex = encode(wav);
    orlex[orlex.size() / 2] ^= 0x20;
  }
};

// Lines never land inside an output: not with descriptors 0 to 2 closed (the
// output would take one of them), not when the output is standard output's file.
TEST(OutputSafety, MessagesNeverLandInsideTheOutput) {
  const DamagedFile damaged;
  TempDir dir;
  write_file(dir / "bad.orlex", damaged.orlex);
  const test::RunResult reference =
      test::run_program(kDecoder, {"bad.orlex", "ref.wav"}, dir.path());
  ASSERT_EQ(reference.status, 1);
  ASSERT_FALSE(reference.output.empty());
  const std::vector<uint8_t> expected = read_file(dir / "ref.wav");
  ASSERT_EQ(expected.size(), damaged.wav.size());

  const struct {
    const char* name;
    std::vector<int> closed;
  } cases[] = {{"stdout closed", {1}}, {"all three closed", {0, 1, 2}}, {"stdin closed", {0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "out.wav");
    const std::vector<int> closed = c.closed;
    const test::RunResult r =
        test::run_program(kDecoder, {"bad.orlex", "out.wav", "-mt=2"}, dir.path(), [closed] {
          for (int fd : closed) close(fd);
        });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / "out.wav") == expected) << "the output holds other bytes";
  }

  // decoder bad.orlex /dev/stdout -y | cat > x.wav: the WAV alone on standard
  // output, the lines on standard error.
  const test::RunResult r =
      test::run_program(kDecoder, {"bad.orlex", "/dev/stdout", "-y"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::vector<uint8_t>(r.output.begin(), r.output.end()) == expected);
  EXPECT_NE(r.errors.find(reference.output), std::string::npos) << r.errors;
}

// One more line on standard error for every failed file: the program, the path and
// the reason, the system's where there is one. Standard output keeps its line.
TEST(OutputSafety, EveryFailedFileIsNamedWithItsReasonOnStandardError) {
  TempDir dir;
  const std::vector<uint8_t> wav = wav_of(60000);
  write_file(dir / "in.wav", wav);
  std::vector<uint8_t> mono = wav;
  mono[22] = 1;
  write_file(dir / "mono.wav", mono);
  fs::create_directory(dir / "batch");
  write_file(dir.path() / "batch" / "1.wav", wav);
  write_file(dir.path() / "batch" / "2.wav", mono);
  const DamagedFile damaged;
  write_file(dir / "bad.orlex", damaged.orlex);
  const bool full = mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  const std::string enoent = std::strerror(ENOENT), enospc = std::strerror(ENOSPC);
  const std::string eisdir = std::strerror(EISDIR);

  const struct {
    const std::string& program;
    std::vector<std::string> args;
    std::string_view line;  // on standard output, as before
    std::string error;      // the line on standard error
  } cases[] = {
      {kEncoder,
       {"missing.wav", "x.orlex"},
       msg::kWavCouldNotRead,
       "encoder: missing.wav: " + enoent},
      {kEncoder, {"batch", "x.orlex"}, msg::kWavCouldNotRead, "encoder: batch: " + eisdir},
      {kEncoder,
       {"in.wav", "no/folder/x.orlex"},
       msg::kOutputNotCreated,
       "encoder: no/folder/x.orlex: " + enoent},
      {kEncoder,
       {"mono.wav", "x.orlex"},
       msg::kWavNotStereo,
       "encoder: mono.wav: it has 1 channel, not 2"},
      {kEncoder,
       {"batch/*", "batch/*"},
       msg::kWavNotStereo,
       "encoder: batch/2.wav: it has 1 channel, not 2"},
      {kDecoder, {"nowhere/*", "x/*"}, msg::kFolderNotListed, "decoder: nowhere/: " + enoent},
      {kEncoder, {"in.wav", "full", "-y"}, msg::kOutputNotWritten, "encoder: full: " + enospc},
      {kEncoder,
       {"in.wav", "in.wav", "-y"},
       msg::kOutputIsInput,
       "encoder: in.wav: " + std::string(msg::kOutputIsInput)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args[0] + " " + c.args[1]);
    if (c.args[1] == "full" && !full) continue;
    const test::RunResult r = test::run_program(c.program, c.args, dir.path());
    EXPECT_EQ(r.output, line(c.line));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, c.error + "\n");
  }
  // Permission denied, as an unprivileged user meets it (root reads everything).
  if (geteuid() == 0) {
    const auto as_nobody = [] {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        _exit(126);
    };
    fs::permissions(dir.path(), fs::perms::all);
    write_file(dir / "locked.wav", wav);
    fs::permissions(dir / "locked.wav", fs::perms::none);
    const test::RunResult r =
        test::run_program(kEncoder, {"locked.wav", "x.orlex"}, dir.path(), as_nobody);
    if (r.status != 126 && r.status != 127) {  // else nobody may not run the programs here
      EXPECT_EQ(r.output, line(msg::kWavCouldNotRead));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.errors, "encoder: locked.wav: " + std::string(std::strerror(EACCES)) + "\n");
    }
  }
  // A damaged file: its corruption lines on standard output, its name on standard error.
  const test::RunResult r = test::run_program(kDecoder, {"bad.orlex", "x.wav"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("The decoded file has a corruption in the frame "), std::string::npos);
  EXPECT_EQ(r.errors, "decoder: bad.orlex: " + std::string(msg::kDamaged) + "\n");
}

struct FileTimes {
  mode_t mode;
  timespec mtime;
};

FileTimes times_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_mtim};
}

// Outputs keep the input's permission bits and modification time, new or
// replaced; a device written in place keeps its own.
TEST(OutputSafety, OutputsGetTheInputsPermissionBitsAndModificationTime) {
  TempDir dir;
  write_file(dir / "in.wav", wav_of(60000));
  chmod((dir / "in.wav").c_str(), 0600);
  const timespec in_2002[2] = {{1010000000, 123456789}, {1010000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in.wav").c_str(), in_2002, 0), 0);
  write_file(dir / "old.orlex", kKeep);
  chmod((dir / "old.orlex").c_str(), 0664);

  for (const auto& [input, output, extra] :
       {std::tuple{"in.wav", "new.orlex", ""}, std::tuple{"in.wav", "old.orlex", "-y"}}) {
    SCOPED_TRACE(output);
    std::vector<std::string> args = {input, output};
    if (*extra) args.push_back(extra);
    ASSERT_EQ(test::run_program(kEncoder, args, dir.path()).status, 0);
    const FileTimes t = times_of(dir / output);
    EXPECT_EQ(t.mode, 0600u);
    EXPECT_EQ(t.mtime.tv_sec, in_2002[1].tv_sec);
    EXPECT_EQ(t.mtime.tv_nsec, in_2002[1].tv_nsec);
  }
  // And on to the decoded WAV.
  chmod((dir / "new.orlex").c_str(), 0640);
  ASSERT_EQ(test::run_program(kDecoder, {"new.orlex", "back.wav"}, dir.path()).status, 0);
  EXPECT_EQ(times_of(dir / "back.wav").mode, 0640u);
  EXPECT_EQ(times_of(dir / "back.wav").mtime.tv_sec, in_2002[1].tv_sec);
  EXPECT_TRUE(read_file(dir / "back.wav") == read_file(dir / "in.wav"));

  // A device written in place is left as it was.
  if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return;
  chmod((dir / "null").c_str(), 0666);
  const timespec old[2] = {{1200000000, 0}, {1200000000, 0}};
  utimensat(AT_FDCWD, (dir / "null").c_str(), old, 0);
  ASSERT_EQ(test::run_program(kEncoder, {"in.wav", "null", "-y"}, dir.path()).status, 0);
  EXPECT_EQ(times_of(dir / "null").mode, 0666u);
}

}  // namespace
}  // namespace orlex
