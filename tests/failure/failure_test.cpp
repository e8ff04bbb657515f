// File-system failures and interrupted runs: one line, status 1, nothing half-written left.
// SPDX-License-Identifier: MIT
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/io/status.h"
#include "tests/support/memory_codec.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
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
constexpr uid_t kNobody = 65534;

using test::Child;

test::RunResult run(
    const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
    const std::function<void()>& prepare = [] {}) {
  return Child(program, args, cwd, prepare).wait();
}

// Opens a FIFO once a reader has it open; -1 when none comes within 20 s (the
// program ended without reading it), so that a fault fails the test, not hangs it.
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

// Drops root in the child, as an unprivileged user would run the program.
void become_user(uid_t uid) {
  if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
    _exit(126);
}
void become_nobody() {
  become_user(kNobody);
}

// Permissions mean nothing to root: the cases that need them run the program as
// nobody, which needs root to start with and programs that nobody may run.
std::string cannot_drop_privileges() {
  if (geteuid() != 0) return "not root: cannot run the programs as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const test::RunResult r = run(kEncoder, {"-h"}, dir.path().string(), become_nobody);
  if (r.status != 0) return "the programs cannot be run by an unprivileged user from here";
  return "";
}

std::vector<uint8_t> noise_wav(uint32_t data_size) {
  test::WavSpec s;
  s.data_size = data_size;
  s.signal = test::Signal::noise;
  return test::make_wav(s);
}

const std::vector<uint8_t> kKeep = {'k', 'e', 'e', 'p'};

TEST(Permissions, AReadOnlyFolderOrAnUnreadableInputFailsCleanly) {
  const std::string reason = cannot_drop_privileges();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::vector<uint8_t> wav = noise_wav(100000);
  write_file(dir / "in.wav", wav);
  write_file(dir / "in.orlex", test::encode_image(wav));
  write_file(dir / "locked.wav", wav);
  write_file(dir / "locked.orlex", test::encode_image(wav));
  fs::permissions(dir / "locked.wav", fs::perms::none);
  fs::permissions(dir / "locked.orlex", fs::perms::none);
  fs::create_directory(dir / "ro");  // root's, not writable by nobody
  write_file(dir.path() / "ro" / "keep", kKeep);
  fs::create_directory(dir / "rw");
  fs::create_directory(dir / "batch");
  write_file(dir.path() / "batch" / "song.wav", wav);
  fs::permissions(dir / "rw", fs::perms::all);
  fs::create_directory(dir / "closed");  // root's alone: not to be listed or searched by others
  fs::permissions(dir / "closed", fs::perms::owner_all);

  const struct {
    const std::string& program;
    std::vector<std::string> args;
    std::string_view line;
  } cases[] = {
      {kEncoder, {"in.wav", "ro/new.orlex"}, msg::kOutputNotCreated},
      {kEncoder, {"in.wav", "ro/keep", "-y"}, msg::kOutputNotCreated},
      {kEncoder, {"in.wav", "ro/keep", "-y", "-mt=4"}, msg::kOutputNotCreated},
      {kDecoder, {"in.orlex", "ro/new.wav"}, msg::kOutputNotCreated},
      {kDecoder, {"in.orlex", "ro/keep", "-y"}, msg::kOutputNotCreated},
      {kEncoder, {"locked.wav", "rw/new.orlex"}, msg::kWavCouldNotRead},
      {kDecoder, {"locked.orlex", "rw/new.wav"}, msg::kOrlexCouldNotRead},
      {kEncoder, {"batch/*", "ro/*", "-mt=2"}, msg::kOutputNotCreated},
      {kEncoder, {"in.wav", "closed/new.orlex"}, msg::kOutputUnknown},
      {kEncoder, {"closed/*", "rw/*"}, msg::kFolderNotListed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " -> " + c.args[1]);
    const test::RunResult r = run(c.program, c.args, dir.path().string(), become_nobody);
    EXPECT_EQ(r.output, std::string(c.line) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_names(dir / "ro"), std::vector<std::string>{"keep"});
    EXPECT_EQ(read_file(dir.path() / "ro" / "keep"), kKeep);
    EXPECT_TRUE(list_names(dir / "rw").empty());
  }
}

TEST(Inputs, AFolderAFailingReadOrAShortStreamIsRefusedWithoutAnOutput) {
  TempDir dir;
  fs::create_directory(dir / "folder.orlex");
  write_file(dir / "keep", kKeep);
  const std::vector<std::string> names = {"folder.orlex", "keep"};
  // Reading /proc/self/mem at its start fails with an I/O error although it opens.
  const struct {
    const std::string& program;
    const char* input;
    std::string_view line;
  } cases[] = {
      {kDecoder, "folder.orlex", msg::kOrlexCouldNotRead},
      {kEncoder, "/proc/self/mem", msg::kWavCouldNotRead},
      {kDecoder, "/proc/self/mem", msg::kOrlexCouldNotRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const test::RunResult r = run(c.program, {c.input, "keep", "-y"}, dir.path().string());
    EXPECT_EQ(r.output, std::string(c.line) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_names(dir.path()), names);
    EXPECT_EQ(read_file(dir / "keep"), kKeep);
  }

  // A stream whose size is not known in advance ends before the data size: the
  // encoder finds out while coding and drops what it had written.
  signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  const std::vector<uint8_t> wav = noise_wav(3 * 1048576);
  Child child(kEncoder, {"pipe.wav", "keep", "-y", "-mt=2"}, dir.path().string());
  const int fifo = open_for_writing(dir / "pipe.wav");
  if (fifo < 0) {
    kill(child.pid(), SIGKILL);
    child.wait();
    FAIL() << "the program never opened its input";
  }
  const size_t half = wav.size() / 2;
  EXPECT_EQ(write(fifo, wav.data(), half), static_cast<ssize_t>(half));
  close(fifo);
  const test::RunResult r = child.wait();
  EXPECT_EQ(r.output, std::string(msg::kWavDataCut) + "\n");  // as from a file
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"folder.orlex", "keep", "pipe.wav"}));
  EXPECT_EQ(read_file(dir / "keep"), kKeep);
}

TEST(FullOutput, AFullDeviceOrAFileSizeLimitFailsCleanly) {
  TempDir dir;
  const std::vector<uint8_t> wav = noise_wav(3 * 1048576 + 4000);
  const std::vector<uint8_t> orlex = test::encode_image(wav);
  write_file(dir / "in.wav", wav);
  write_file(dir / "in.orlex", orlex);
  write_file(dir / "keep", kKeep);
  const bool full_device = mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;

  // Writes past the limit fail with EFBIG instead of killing the program.
  const auto limit = [](rlim_t bytes) {
    return [bytes] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit r{bytes, bytes};
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(124);
    };
  };
  const struct {
    const char* name;
    const std::string& program;
    std::vector<std::string> args;
    rlim_t limit;  // 0: none
  } cases[] = {
      {"decoder to a full device", kDecoder, {"in.orlex", "full", "-y"}, 0},
      {"decoder to a full device, threads", kDecoder, {"in.orlex", "full", "-y", "-mt=3"}, 0},
      {"encoder, limit of 1 byte", kEncoder, {"in.wav", "keep", "-y"}, 1},
      {"encoder, limit inside the records", kEncoder, {"in.wav", "keep", "-y", "-mt=2"}, 2000000},
      {"encoder, limit one byte short", kEncoder, {"in.wav", "keep", "-y"}, orlex.size() - 1},
      {"encoder, new output", kEncoder, {"in.wav", "new"}, 100000},
      {"decoder, limit inside the blocks", kDecoder, {"in.orlex", "keep", "-y"}, 1500000},
      {"decoder, limit one byte short",
       kDecoder,
       {"in.orlex", "keep", "-y", "-mt=4"},
       wav.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.limit == 0 && !full_device) {
      ADD_FAILURE() << "no device node could be made here";
      continue;
    }
    const test::RunResult r = run(c.program, c.args, dir.path().string(),
                                  c.limit ? limit(c.limit) : std::function<void()>([] {}));
    EXPECT_EQ(r.output, std::string(msg::kOutputNotWritten) + "\n");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> names = {"in.orlex", "in.wav", "keep"};
    if (full_device) names.insert(names.begin(), "full");
    EXPECT_EQ(list_names(dir.path()), names);
    EXPECT_EQ(read_file(dir / "keep"), kKeep);
  }
  // At exactly the limit both outputs are written.
  for (const auto& [program, input, expected] :
       {std::tuple{kEncoder, "in.wav", &orlex}, std::tuple{kDecoder, "in.orlex", &wav}}) {
    SCOPED_TRACE(program);
    const test::RunResult r =
        run(program, {input, "keep", "-y"}, dir.path().string(), limit(expected->size()));
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir / "keep") == *expected);
    write_file(dir / "keep", kKeep);
  }
}

// A file system of 1 MiB of our own, unmounted with the object; mounted() is false
// where mounting is not permitted.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at) : at_(at) {
    fs::create_directory(at);
    mounted_ = mount("orlex-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(FullOutput, AFullFileSystemFailsCleanly) {
  TempDir dir;
  const std::vector<uint8_t> wav = noise_wav(3 * 1048576);
  write_file(dir / "in.wav", wav);
  write_file(dir / "in.orlex", test::encode_image(wav));
  const SmallFileSystem small(dir.path() / "small");
  if (!small.mounted()) GTEST_SKIP() << "no file system can be mounted here";
  write_file(dir.path() / "small" / "keep", kKeep);
  const struct {
    const std::string& program;
    std::vector<std::string> args;
  } cases[] = {
      {kEncoder, {"in.wav", "small/new"}},
      {kEncoder, {"in.wav", "small/keep", "-y", "-mt=3"}},
      {kDecoder, {"in.orlex", "small/keep", "-y"}},
      {kDecoder, {"in.orlex", "small/new", "-mt=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " -> " + c.args[1]);
    const test::RunResult r = run(c.program, c.args, dir.path().string());
    EXPECT_EQ(r.output, std::string(msg::kOutputNotWritten) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_names(dir / "small"), std::vector<std::string>{"keep"});
    EXPECT_EQ(read_file(dir.path() / "small" / "keep"), kKeep);
  }
  // orlex names the system's reason as the programs do, the staged output removed too.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"encode", "-o", "small/new", "in.wav"},
        std::vector<std::string>{"decode", "-f", "-j", "3", "-o", "small/keep", "in.orlex"}}) {
    SCOPED_TRACE(args[0]);
    const test::RunResult r = run(ORLEX_TOOL, args, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "orlex: " + args.back() + ": " + std::string(msg::kOutputNotWritten) +
                            " (No space left on device)\n");
    EXPECT_EQ(list_names(dir / "small"), std::vector<std::string>{"keep"});
    EXPECT_EQ(read_file(dir.path() / "small" / "keep"), kKeep);
  }
  // The space of the unfinished outputs is given back.
  EXPECT_GT(fs::space(dir.path() / "small").available, 900u * 1024);
}

// The longest name that a folder can hold: the output under it is written like any
// other, although its temporary name cannot be that name with more around it.
TEST(Names, TheLongestFileNameIsWritten) {
  TempDir dir;
  const std::vector<uint8_t> wav = noise_wav(100000);
  const std::vector<uint8_t> orlex = test::encode_image(wav);
  write_file(dir / "in.wav", wav);
  write_file(dir / "in.orlex", orlex);
  const std::string stem(255 - 6, 'n');  // with ".orlex": 255 bytes, the usual NAME_MAX
  for (const auto& [program, input, output, expected] :
       {std::tuple{kEncoder, "in.wav", stem + ".orlex", &orlex},
        std::tuple{kDecoder, "in.orlex", stem + "x.wav", &wav}}) {
    SCOPED_TRACE(program);
    const test::RunResult r = run(program, {input, output}, dir.path().string());
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir / output) == *expected);
    EXPECT_EQ(list_names(dir.path()).size(), 3u);
    fs::remove(dir / output);
  }
}

// Worker threads that cannot be started stop the run in order, or it goes on with
// fewer: no abort, no temporary file, the old output kept unless a new one is whole.
TEST(Resources, WorkerThreadsThatCannotStartDoNotAbortTheRun) {
  const std::string reason = cannot_drop_privileges();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::vector<uint8_t> wav = noise_wav(6 * 1048576);
  const std::vector<uint8_t> orlex = test::encode_image(wav);
  write_file(dir / "in.wav", wav);
  write_file(dir / "in.orlex", orlex);
  // A user of its own may run one process and no thread besides it. (Not nobody: the limit
  // counts every process of the user, and other tests, or other runs on the machine, run
  // programs as nobody at the same time.)
  const uid_t own_user = 2000000000u + static_cast<uid_t>(getpid());
  const auto one_thread = [own_user] {
    // Under AddressSanitizer the leak check at exit needs a thread of its own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    const rlimit r{1, 1};
    if (setrlimit(RLIMIT_NPROC, &r) != 0) _exit(124);
    become_user(own_user);
  };
  for (const auto& [program, input, expected] :
       {std::tuple{kEncoder, "in.wav", &orlex}, std::tuple{kDecoder, "in.orlex", &wav}}) {
    SCOPED_TRACE(program);
    write_file(dir / "out", kKeep);
    fs::permissions(dir / "out", fs::perms::all);
    const test::RunResult r =
        run(program, {input, "out", "-y", "-mt=8"}, dir.path().string(), one_thread);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status;
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"in.orlex", "in.wav", "out"}));
    if (r.status == 0) {
      EXPECT_EQ(r.output, "");
      EXPECT_TRUE(read_file(dir / "out") == *expected);
    } else {
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
      EXPECT_EQ(read_file(dir / "out"), kKeep);
    }
  }

  // A batch, whose files overlap on threads of their own: the run goes on with the
  // threads it gets (one file after another on the main thread at worst).
  for (const auto& [program, extension, data] :
       {std::tuple{kEncoder, ".wav", &wav}, std::tuple{kDecoder, ".orlex", &orlex}}) {
    SCOPED_TRACE(program + " batch");
    TempDir batch;
    fs::permissions(batch.path(), fs::perms::all);
    fs::create_directory(batch / "in");
    fs::create_directory(batch / "out");
    fs::permissions(batch / "in", fs::perms::all);
    fs::permissions(batch / "out", fs::perms::all);
    for (const char* name : {"1", "2", "3"})
      write_file(batch.path() / "in" / (name + std::string(extension)), *data);
    const test::RunResult r =
        run(program, {"in/*", "out/*", "-mt=8"}, batch.path().string(), one_thread);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status;
    const std::vector<uint8_t>& made = program == kEncoder ? orlex : wav;
    for (const std::string& name : list_names(batch.path() / "out")) {
      EXPECT_NE(name[0], '.') << "a temporary file was left";
      EXPECT_TRUE(read_file(batch.path() / "out" / name) == made) << name;
    }
    if (r.status == 0) {
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(list_names(batch.path() / "out").size(), 3u);
    } else {
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
  }
}

struct Interrupted {
  test::RunResult run;
  std::vector<std::string> names;  // what the folder holds afterwards
  std::vector<uint8_t> old_output;
};

// Feeds a program its input through a FIFO so that a signal reaches it, with
// certainty, while its output is open and half written; the folder held the FIFO
// "in" and an old output "out".
Interrupted interrupt(const std::string& program, const std::vector<uint8_t>& input, int sig,
                      const char* threads) {
  signal(SIGPIPE, SIG_IGN);  // the writes below may outlive the reader
  TempDir dir;
  EXPECT_EQ(mkfifo((dir / "in").c_str(), 0600), 0);
  write_file(dir / "out", kKeep);
  Child child(program, {"in", "out", "-y", threads}, dir.path().string(), [] {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
  });
  const int fifo = open_for_writing(dir / "in");
  if (fifo < 0) {
    kill(child.pid(), SIGKILL);
    ADD_FAILURE() << "the program never opened its input";
    return {child.wait(), list_names(dir.path()), read_file(dir / "out")};
  }
  // The header first: the output is opened once it is read.
  const size_t header = program == kEncoder ? kWavHeaderSize : kContainerHeaderSize;
  EXPECT_EQ(write(fifo, input.data(), header), static_cast<ssize_t>(header));
  bool opened = false;
  for (int i = 0; i < 2000 && !opened; ++i) {
    opened = list_names(dir.path()).size() > 2;
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(opened) << "no output was begun";
  // Then blocks, which it reads and codes while the output stays unfinished.
  size_t sent = header;
  while (sent < input.size()) {
    const ssize_t w = write(fifo, input.data() + sent, input.size() - sent);
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  EXPECT_EQ(sent, input.size());
  kill(child.pid(), sig);
  close(fifo);
  Interrupted result;
  result.run = child.wait();
  result.names = list_names(dir.path());
  result.old_output = read_file(dir / "out");
  return result;
}

// Inputs that announce far more than they send: 40 MiB of silence, of which the
// first blocks come.
struct LongInputs {
  std::vector<uint8_t> wav, orlex;
  LongInputs() {
    test::WavSpec spec;
    spec.data_size = 40 * 1048576;
    spec.signal = test::Signal::silence;
    wav = test::make_wav(spec);
    const std::vector<uint8_t> whole = test::encode_image(wav);
    wav.resize(kWavHeaderSize + 3 * 1048576);
    orlex.assign(whole.begin(), whole.begin() + whole.size() / 4);
  }
};

TEST(Interrupt, ASignalLeavesNoTemporaryFileAndTheOldOutput) {
  const LongInputs inputs;
  const struct {
    const std::string& program;
    const std::vector<uint8_t>& input;
    int signal;
    const char* threads;
  } cases[] = {
      {kEncoder, inputs.wav, SIGINT, "-mt=1"},    {kEncoder, inputs.wav, SIGTERM, "-mt=4"},
      {kEncoder, inputs.wav, SIGHUP, "-mt=2"},    {kDecoder, inputs.orlex, SIGINT, "-mt=3"},
      {kDecoder, inputs.orlex, SIGTERM, "-mt=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program << " signal " << c.signal << " " << c.threads);
    const Interrupted i = interrupt(c.program, c.input, c.signal, c.threads);
    EXPECT_EQ(i.run.status, 128 + c.signal);
    EXPECT_EQ(i.run.output, "");
    EXPECT_EQ(i.names, (std::vector<std::string>{"in", "out"}));
    EXPECT_EQ(i.old_output, kKeep);
  }
}

// The quit key and a shell's file-size limit (ulimit -f, whose signal ends a
// program by default) must not leave a temporary file either.
TEST(Interrupt, QuitAndFileSizeSignalsLeaveNoTemporaryFile) {
  const LongInputs inputs;
  for (const auto& [program, input] :
       {std::pair{kEncoder, &inputs.wav}, std::pair{kDecoder, &inputs.orlex}}) {
    SCOPED_TRACE(program);
    const Interrupted i = interrupt(program, *input, SIGQUIT, "-mt=2");
    EXPECT_EQ(i.run.status, 128 + SIGQUIT);
    EXPECT_EQ(i.names, (std::vector<std::string>{"in", "out"}));
    EXPECT_EQ(i.old_output, kKeep);
  }

  TempDir dir;
  const std::vector<uint8_t> wav = noise_wav(3 * 1048576);
  write_file(dir / "in.wav", wav);
  write_file(dir / "in.orlex", test::encode_image(wav));
  for (const auto& [program, input] :
       {std::pair{kEncoder, "in.wav"}, std::pair{kDecoder, "in.orlex"}}) {
    SCOPED_TRACE(program);
    write_file(dir / "out", kKeep);
    const test::RunResult r = run(program, {input, "out", "-y"}, dir.path().string(), [] {
      const rlimit limit{100000, 100000}, no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
    });
    EXPECT_NE(r.status, 0);
    if (r.status == 1) {
      EXPECT_EQ(r.output, std::string(msg::kOutputNotWritten) + "\n");
    }
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"in.orlex", "in.wav", "out"}));
    EXPECT_EQ(read_file(dir / "out"), kKeep);
  }
}

// In batch mode the files done before the signal stay done, and the one being
// written leaves nothing behind: its old output stays as it was.
TEST(Interrupt, ABatchKeepsTheFilesItFinished) {
  TempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  const std::vector<uint8_t> first = noise_wav(200000);
  write_file(dir.path() / "in" / "1.wav", first);
  // Batch mode takes regular files only: the second is long enough (noise, which
  // codes slowest) that the signal comes while its output is being written.
  write_file(dir.path() / "in" / "2.wav", noise_wav(64 * 1048576));
  write_file(dir.path() / "in" / "3.wav", first);
  write_file(dir.path() / "out" / "2.orlex", kKeep);
  Child child(kEncoder, {"in/*", "out/*", "-y", "-mt=2"}, dir.path().string());
  // 1.orlex done and a temporary file begun: the run is inside 2.wav.
  bool inside = false;
  for (int i = 0; i < 20000 && !inside; ++i) {
    const std::vector<std::string> names = list_names(dir / "out");
    inside = std::find(names.begin(), names.end(), "1.orlex") != names.end() &&
             names.front().rfind(".2.orlex.tmp-", 0) == 0;
    if (!inside) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(child.pid(), SIGINT);
  const test::RunResult r = child.wait();
  ASSERT_TRUE(inside) << "the run was never seen inside the second file";
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(list_names(dir / "out"), (std::vector<std::string>{"1.orlex", "2.orlex"}));
  EXPECT_TRUE(read_file(dir.path() / "out" / "1.orlex") == test::encode_image(first));
  EXPECT_EQ(read_file(dir.path() / "out" / "2.orlex"), kKeep);
}

// A damaged file decoded with its lines going to a reader that has gone (decoder
// ... | head -1 after the first line): the signal of that write must not leave the
// temporary output behind either.
TEST(Interrupt, AClosedStandardOutputLeavesNoTemporaryFile) {
  TempDir dir;
  const std::vector<uint8_t> wav = noise_wav(4 * 1048576);
  std::vector<uint8_t> orlex = test::encode_image(wav);
  for (size_t at = 100000; at < orlex.size(); at += 250000) orlex[at] ^= 0x55;
  write_file(dir / "bad.orlex", orlex);
  write_file(dir / "out.wav", kKeep);
  const test::RunResult r =
      run(kDecoder, {"bad.orlex", "out.wav", "-y", "-mt=2"}, dir.path().string(), [] {
        int fds[2];
        if (pipe(fds) != 0) _exit(124);
        close(fds[0]);  // nobody reads what it prints
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
      });
  EXPECT_TRUE(r.status == 1 || r.status == 128 + SIGPIPE) << "status " << r.status;
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"bad.orlex", "out.wav"}));
  // A damaged decode never replaces the file that stood there, signal or not.
  EXPECT_EQ(read_file(dir / "out.wav"), kKeep);
}

}  // namespace
}  // namespace orlex
