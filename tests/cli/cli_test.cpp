// The programs as a user runs them: usage, options, exit statuses, overwrite rule, batch mode,
// outputs.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/orlex_records.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;
using test::make_wav;
using test::run_program;
using test::TempDir;

// Runs the encoder and decoder programs in temporary folders and checks what a caller can observe:
// the printed text, the exit status and the files left behind. The inputs are WAV images built in
// memory, some bent on purpose to provoke one particular failure. Comparing the whole folder
// listing also catches leftover partial files. The test of overlapping files takes the run with
// -mt=1 as its reference and holds the other thread counts to the same bytes and lines.
const std::string kEncoder = ORLEX_ENCODER;
const std::string kDecoder = ORLEX_DECODER;

// The bytes are taken over unchanged, so the comparison covers line ends and trailing blanks too.
std::string expected_text(const std::string& name) {
  const std::vector<uint8_t> bytes = test::read_file(test::test_data("cli") / name);
  return {bytes.begin(), bytes.end()};
}

// The seed is a parameter so that a batch can give each of its files a different one.
std::vector<uint8_t> small_wav(uint32_t seed = 1) {
  test::WavSpec s;
  s.data_size = 40000;
  s.seed = seed;
  return make_wav(s);
}

// The rows pin down how options are read. Anything beginning with "-h" after the two names prints
// the usage with status 0, even "-h2" or "-hello", whereas too few names print the same text with
// status 2. Letters are case-sensitive, "-fast" is unknown to the decoder, and an option ahead of
// the names is a parameter error.
TEST(CommandLine, UsageParameterErrorsAndStatuses) {
  TempDir dir;
  test::write_file(dir / "in.wav", small_wav());
  const std::string enc_usage = expected_text("encoder_usage.stdout.exact");
  const std::string dec_usage = expected_text("decoder_usage.stdout.exact");
  const std::string param = "Parameter error!\n";
  const struct {
    const std::string& program;
    std::vector<std::string> args;
    const std::string& output;
    int status;
  } cases[] = {
      {kEncoder, {}, enc_usage, 2},
      {kEncoder, {"in.wav"}, enc_usage, 2},
      {kEncoder, {"-h"}, enc_usage, 0},
      {kDecoder, {"-help"}, dec_usage, 0},
      {kEncoder, {"in.wav", "out.orlex", "-help"}, enc_usage, 0},
      {kEncoder, {"in.wav", "out.orlex", "-h2"}, enc_usage, 0},
      {kDecoder, {"in.orlex", "out.wav", "-hello"}, dec_usage, 0},
      {kEncoder, {"in.wav", "out.orlex", "-yes"}, param, 2},
      {kDecoder, {"in.orlex", "out.wav", "-fast"}, param, 2},
      {kEncoder, {"in.wav", "out.orlex", "-H"}, param, 2},
      {kEncoder, {"in.wav", "out.orlex", "-Y"}, param, 2},
      {kEncoder, {"in.wav", "out.orlex", "-FAST"}, param, 2},
      {kEncoder, {"in.wav", "out.orlex", ""}, param, 2},
      {kEncoder, {"in.wav", "out.orlex", "-mt="}, param, 2},
      {kEncoder, {"in.wav", "out.orlex", "-mt=many"}, param, 2},
      {kEncoder, {"in.wav", "out.orlex", "-mt=99999999999"}, param, 2},
      {kEncoder, {"-y", "in.wav", "out.orlex"}, param, 2},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += "[" + a + "] ";
    SCOPED_TRACE(line);
    const test::RunResult r = run_program(c.program, c.args, dir.path());
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status);
    // No option error touches a file: only the input is there.
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"in.wav"});
  }
}

// A number outside the range is accepted, and so is "12abc" with its trailing letters. The table
// above holds the contrast: "-mt=", "-mt=many" and "-mt=99999999999" are parameter errors.
TEST(CommandLine, ThreadCountsOutsideTheRangeAreClamped) {
  TempDir dir;
  test::write_file(dir / "in.wav", small_wav());
  for (const char* mt : {"-mt=0", "-mt=-5", "-mt=5000", "-mt=12abc", "-mt=300"}) {
    SCOPED_TRACE(mt);
    // -y matters from the second round on: out.orlex then exists, and without it the run would
    // pass over the file and succeed without encoding.
    const test::RunResult r = run_program(kEncoder, {"in.wav", "out.orlex", "-y", mt}, dir.path());
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Declining to overwrite is not a failure: the run prints nothing, returns 0 and leaves the old
// bytes. With -y the file is replaced, and decoding it back to the input shows that the
// replacement is complete.
TEST(SingleFile, AnExistingOutputIsKeptWithoutDashY) {
  TempDir dir;
  test::write_file(dir / "in.wav", small_wav());
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  test::write_file(dir / "out.orlex", old);
  test::RunResult r = run_program(kEncoder, {"in.wav", "out.orlex"}, dir.path());
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::read_file(dir / "out.orlex"), old);

  r = run_program(kEncoder, {"in.wav", "out.orlex", "-y"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(test::read_file(dir / "out.orlex"), old);
  r = run_program(kDecoder, {"out.orlex", "back.wav"}, dir.path());
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::read_file(dir / "back.wav"), test::read_file(dir / "in.wav"));
  EXPECT_EQ(test::list_names(dir.path()),
            (std::vector<std::string>{"back.wav", "in.wav", "out.orlex"}));
}

// Each encoder case must give one line with the cause, status 1 and an unchanged folder. The last
// two aim at keep.orlex with -y, so they also show that permission to replace a file does not cost
// the old one when the conversion fails.
TEST(SingleFile, FailuresSayWhyLeaveNoOutputAndKeepAnExistingOne) {
  TempDir dir;
  test::write_file(dir / "in.wav", small_wav());
  fs::create_directory(dir / "folder.orlex");
  std::vector<uint8_t> mono = small_wav();
  // Offset 22 of the WAV header is the low byte of the channel count, so this turns a stereo file
  // into a mono one and leaves the rest as it was.
  mono[22] = 1;
  test::write_file(dir / "mono.wav", mono);
  std::vector<uint8_t> truncated = small_wav();
  // The header still announces the full data size, so the file now ends 100 bytes before its data
  // should.
  truncated.resize(truncated.size() - 100);
  test::write_file(dir / "short.wav", truncated);
  const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
  test::write_file(dir / "keep.orlex", keep);
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"missing.wav", "x.orlex"}, "WAV file could not read!\n"},
      {{"folder.orlex", "x.orlex"}, "WAV file could not read!\n"},
      {{"in.wav", "no/such/folder/x.orlex"}, "Output file could not be created!\n"},
      {{"in.wav", "folder.orlex", "-y"}, "Output file could not be created!\n"},
      {{"mono.wav", "keep.orlex", "-y"}, "Only 2 channels .wav files are supported for input!\n"},
      {{"short.wav", "keep.orlex", "-y"}, "The WAV file is shorter than its data size!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " -> " + c.args[1]);
    const test::RunResult r = run_program(kEncoder, c.args, dir.path());
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::list_names(dir.path()),
              (std::vector<std::string>{"folder.orlex", "in.wav", "keep.orlex", "mono.wav",
                                        "short.wav"}));
    EXPECT_EQ(test::read_file(dir / "keep.orlex"), keep);
  }
  const test::RunResult r = run_program(kDecoder, {"in.wav", "x.wav"}, dir.path());
  EXPECT_EQ(r.output, "Only ORLEX file type is supported for input!\n");
  EXPECT_EQ(r.status, 1);
}

// A write that fails has its own message, apart from the one for an output that cannot be created.
// The node must still be listed afterwards: a failed run may not remove an output it did not make.
// Creating device nodes usually needs privileges, hence the skip.
TEST(SingleFile, AFullDeviceFailsCleanly) {
  TempDir dir;
  test::write_file(dir / "in.wav", small_wav());
  // A device of our own that behaves like /dev/full: every write fails.
  if (mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "no mknod here";
  const test::RunResult r = run_program(kEncoder, {"in.wav", "full", "-y"}, dir.path());
  EXPECT_EQ(r.output, "Output file could not be written!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"full", "in.wav"}));
}

// Major 1, minor 3 is the null device on Linux. Renaming a finished temporary file over the path
// would turn the node into a regular file while the run still looked successful, so the test looks
// at the type of the entry afterwards.
TEST(SingleFile, ADeviceOutputIsWrittenInPlaceNotReplaced) {
  TempDir dir;
  test::write_file(dir / "in.wav", small_wav());
  if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "no mknod here";
  const test::RunResult r = run_program(kEncoder, {"in.wav", "null", "-y"}, dir.path());
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  struct stat st {};
  ASSERT_EQ(lstat((dir / "null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"in.wav", "null"}));
}

TEST(Batch, TakesMatchingFilesInByteOrderAndJoinsNamesAsText) {
  TempDir dir;
  fs::create_directories(dir.path() / "in" / "dir.wav");
  fs::create_directories(dir.path() / "out");
  for (const char* name :
       {"b.wav", "B.wav", "a.wav", "x.y.wav", "SONG.WAV", ".wav", "notes.txt", "a.wav2"})
    test::write_file(dir.path() / "in" / name, small_wav(name[0]));
  test::RunResult r = run_program(kEncoder, {"in/*.mp3", "out/*", "-mt=2"}, dir.path());
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  // A name that is ".wav" alone ends in ".wav" too: its output is ".orlex".
  EXPECT_EQ(test::list_names(dir.path() / "out"),
            (std::vector<std::string>{".orlex", "B.orlex", "a.orlex", "b.orlex", "x.y.orlex"}));

  // No '*' in the output: the names are joined to it as text.
  r = run_program(kDecoder, {"out/*", "back_"}, dir.path());
  EXPECT_EQ(r.status, 0);
  for (const char* stem : {"", "B", "a", "b", "x.y"}) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(test::read_file(dir.path() / ("back_" + std::string(stem) + ".wav")),
              test::read_file(dir.path() / "in" / (std::string(stem) + ".wav")));
  }

  // '*' alone lists the current folder and opens the files by bare name.
  r = run_program(kEncoder, {"*", "../out/*", "-y"}, (dir.path() / "in").string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::list_names(dir.path() / "out"),
            (std::vector<std::string>{".orlex", "B.orlex", "a.orlex", "b.orlex", "x.y.orlex"}));
}

// A FIFO, a socket or a device in the batch folder would stop the run (a FIFO
// waits for a writer forever): only regular files and links to them are taken.
TEST(Batch, TakesRegularFilesAndLinksToThemOnly) {
  TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  fs::create_directories(dir.path() / "out");
  test::write_file(in / "a.wav", small_wav(1));
  fs::create_symlink("a.wav", in / "link.wav");
  ASSERT_EQ(mkfifo((in / "fifo.wav").c_str(), 0600), 0);
  // The type has to be judged at the end of the link: this entry is a link, as link.wav is, but
  // leads to the FIFO.
  fs::create_symlink("fifo.wav", in / "to_fifo.wav");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (in / "sock.wav").string();
  // sun_path is a short fixed array. The strict comparison leaves room for the terminating zero
  // that strcpy writes.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The result is ignored on purpose: without the privilege the entry is simply absent, and the
  // expected outputs stay the same.
  mknod((in / "null.wav").c_str(), S_IFCHR | 0666, makedev(1, 3));  // where nodes may be made
  // A run that waits on the FIFO is ended by the alarm instead of hanging the test.
  const test::RunResult r = run_program(kEncoder, {"in/*", "out/*"}, dir.path(), [] { alarm(20); });
  close(sock);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  // A link to a regular file gives an output under the link's own name, with the same content as
  // its target's.
  EXPECT_EQ(test::list_names(dir.path() / "out"),
            (std::vector<std::string>{"a.orlex", "link.orlex"}));
  EXPECT_EQ(test::read_file(dir.path() / "out" / "link.orlex"),
            test::read_file(dir.path() / "out" / "a.orlex"));
}

// Also when the files overlap (threads): the refused file is read while the ones before it
// are still being written, and the ones after it may have begun.
TEST(Batch, ARefusedInputEndsTheRunAfterTheOnesBeforeIt) {
  test::WavSpec tiny;
  tiny.data_size = 100;
  tiny.riff_size = 1000;  // below the 1 KiB minimum
  test::WavSpec longer;
  // 3 MiB, against 40000 bytes for the small files, gives 2.wav enough work to still be running
  // when 3.wav is refused.
  longer.data_size = 3 << 20;
  for (const char* threads : {"-mt=1", "-mt=4"}) {
    SCOPED_TRACE(threads);
    // A new folder for each thread count, so that outputs of the round before cannot satisfy the
    // listing below.
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    test::write_file(dir.path() / "in" / "1.wav", small_wav(1));
    test::write_file(dir.path() / "in" / "2.wav", make_wav(longer));
    test::write_file(dir.path() / "in" / "3.wav", make_wav(tiny));
    test::write_file(dir.path() / "in" / "4.wav", make_wav(longer));
    test::write_file(dir.path() / "in" / "5.wav", small_wav(5));
    const test::RunResult r = run_program(kEncoder, {"in/*", "out/*", threads}, dir.path());
    EXPECT_EQ(r.output, "Minimum file size must be largen than 1kb!\n");
    EXPECT_EQ(r.status, 1);
    // 2.orlex must be finished although the refusal may come while it is being written, and 4 and
    // 5 may leave nothing even if they were begun.
    EXPECT_EQ(test::list_names(dir.path() / "out"),
              (std::vector<std::string>{"1.orlex", "2.orlex"}));
  }
}

// With threads, the files of a batch overlap: the next ones are read and coded while the one
// before finishes. What the run makes and prints is still what it makes one file at a time:
// the same outputs, the overwrite rule, and the damage lines file by file.
TEST(Batch, OverlappingFilesMakeAndPrintWhatOneFileAtATimeDoes) {
  TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  // Large files stand before small ones, such as 6291456 bytes ahead of 40000, so that with
  // threads a later file can be ready before an earlier one and any slip in the order shows.
  const uint32_t sizes[] = {6 << 20, 40000, (5 << 20) / 2, 40000, 3 << 20, 1 << 20};
  for (uint32_t i = 0; i < std::size(sizes); ++i) {
    test::WavSpec spec;
    spec.data_size = sizes[i];
    spec.seed = i + 1;
    spec.signal = i == 2 ? test::Signal::noise : test::Signal::music;
    test::write_file(in / (std::to_string(i + 1) + ".wav"), make_wav(spec));
  }
  // "-mt=1" has to stay first: its folder is the reference for the outputs, and its printed lines
  // are the reference for the decoder runs below.
  const std::vector<std::string> threads = {"-mt=1", "-mt=2", "-mt=4", "-mt=16"};
  for (const std::string& mt : threads) {
    fs::create_directories(dir.path() / ("enc" + mt));
    const test::RunResult r = run_program(kEncoder, {"in/*", "enc" + mt + "/*", mt}, dir.path());
    EXPECT_EQ(r.output, "") << mt;
    EXPECT_EQ(r.status, 0) << mt;
  }
  const std::vector<std::string> names = test::list_names(dir.path() / "enc-mt=1");
  ASSERT_EQ(names.size(), std::size(sizes));
  for (const std::string& mt : threads) {
    ASSERT_EQ(test::list_names(dir.path() / ("enc" + mt)), names) << mt;
    for (const std::string& name : names)
      EXPECT_TRUE(test::read_file(dir.path() / ("enc" + mt) / name) ==
                  test::read_file(dir.path() / "enc-mt=1" / name))
          << mt << " " << name;
  }

  // Outputs that exist are passed over without -y, whatever the files around them do.
  const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
  // Now 3 holds foreign bytes, 1 and 5 are missing, and the others are intact. The run has to fill
  // the two gaps and pass over the files between them.
  test::write_file(dir.path() / "enc-mt=4" / "3.orlex", keep);
  fs::remove(dir.path() / "enc-mt=4" / "1.orlex");
  fs::remove(dir.path() / "enc-mt=4" / "5.orlex");
  test::RunResult r = run_program(kEncoder, {"in/*", "enc-mt=4/*", "-mt=4"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::list_names(dir.path() / "enc-mt=4"), names);
  EXPECT_EQ(test::read_file(dir.path() / "enc-mt=4" / "3.orlex"), keep);
  for (const char* made : {"1.orlex", "5.orlex"}) {
    EXPECT_TRUE(test::read_file(dir.path() / "enc-mt=4" / made) ==
                test::read_file(dir.path() / "enc-mt=1" / made))
        << made;
  }

  // Damage in four files, in the last block of the first and early ones of the later
  // ones: one file at a time prints the lines in file order, and so must the overlap.
  fs::create_directories(dir.path() / "damaged");
  const std::pair<const char*, uint32_t> damage[] = {
      {"1.orlex", 5}, {"2.orlex", 0}, {"3.orlex", 0}, {"5.orlex", 1}};
  for (const std::string& name : names) {
    // The damage goes into a copy in memory that is saved to another folder, so the reference
    // files stay intact.
    std::vector<uint8_t> image = test::read_file(dir.path() / "enc-mt=1" / name);
    for (const auto& [damaged, block] : damage) {
      if (name != damaged) continue;
      const std::vector<test::Record> records = test::walk_records(image);
      // Stops the test if a file has fewer blocks than the table assumes, before the index below
      // would run past the end.
      ASSERT_LT(block, records.size());
      // Hits the middle of the record, away from both ends: a record from 100 to 200 is changed at
      // byte 150. XOR with a value other than zero is certain to change the byte.
      image[(records[block].at + records[block].end) / 2] ^= 0x5A;
    }
    test::write_file(dir.path() / "damaged" / name, image);
  }
  std::string lines_one_at_a_time;
  for (const std::string& mt : threads) {
    SCOPED_TRACE(mt);
    fs::create_directories(dir.path() / ("dec" + mt));
    r = run_program(kDecoder, {"damaged/*", "dec" + mt + "/*", mt}, dir.path());
    // Damage makes the status 1, yet the other files of the batch are still decoded; the listings
    // and bytes are compared below.
    EXPECT_EQ(r.status, 1);
    // The first round stores its lines and so compares them with themselves; the later rounds
    // carry the real check.
    if (mt == threads.front()) lines_one_at_a_time = r.output;
    EXPECT_EQ(r.output, lines_one_at_a_time);
    EXPECT_EQ(test::list_names(dir.path() / ("dec" + mt)),
              test::list_names(dir.path() / "dec-mt=1"));
    for (const std::string& wav : test::list_names(dir.path() / "dec-mt=1"))
      EXPECT_TRUE(test::read_file(dir.path() / ("dec" + mt) / wav) ==
                  test::read_file(dir.path() / "dec-mt=1" / wav))
          << wav;
  }
  // One line for each damaged block. Without this count, runs that all printed nothing would agree
  // with each other and pass.
  EXPECT_EQ(std::count(lines_one_at_a_time.begin(), lines_one_at_a_time.end(), '\n'), 4);
}

// Neither folder exists, and the message names the input, so the missing input is what gets
// reported.
TEST(Batch, AFolderThatCannotBeListed) {
  TempDir dir;
  const test::RunResult r = run_program(kEncoder, {"nowhere/*", "out/*"}, dir.path());
  EXPECT_EQ(r.output, "Input folder could not be listed!\n");
  EXPECT_EQ(r.status, 1);
}

// Quiet noise in both channels alike makes fast mode code a high plane of two byte
// values: Huffman streams whose longest code is one bit, which the programs must
// restore exactly whatever the stream lengths.
TEST(SingleFile, FastModeRestoresTwoValuedHighPlanes) {
  TempDir dir;
  // Kept outside the loop over the seeds, so each round continues the sequence and gets new
  // samples; `seed` itself only labels the round.
  uint64_t state = 0;
  for (uint32_t seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 557; ++i) {
      state += 0x9E3779B97F4A7C15ull;  // splitmix64
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      // The samples lie between -100 and 100, so the high byte of each is 0x00 or 0xFF: 5 is
      // stored as 05 00 and -3 as FD FF. Those are the two values of the high plane.
      const int v = static_cast<int>((z ^ (z >> 31)) % 201) - 100;
      // Both channels get the same sample, which makes a frame four bytes and the whole input 557
      // * 4 = 2228 bytes.
      for (int channel = 0; channel < 2; ++channel) {
        pcm.push_back(static_cast<uint8_t>(v));
        pcm.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
    test::WavSpec spec;
    spec.data_size = static_cast<uint32_t>(pcm.size());
    std::vector<uint8_t> wav = make_wav(spec);
    // make_wav supplies a header that fits this size; the samples at the end of its image are then
    // overwritten with the ones made here.
    std::copy(pcm.begin(), pcm.end(), wav.end() - pcm.size());
    test::write_file(dir / "in.wav", wav);
    ASSERT_EQ(run_program(kEncoder, {"in.wav", "x.orlex", "-fast", "-y"}, dir.path()).status, 0);
    const test::RunResult r = run_program(kDecoder, {"x.orlex", "out.wav", "-y"}, dir.path());
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.status, 0);
    // The comparison takes in the whole file, so the header has to come back exactly as well.
    EXPECT_EQ(test::read_file(dir / "out.wav"), wav);
  }
}

}  // namespace
}  // namespace orlex
