// `orlex encode` and `orlex decode` over many files with threads, where the files overlap: the
// outputs, lines and status of one file after another.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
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
using test::read_file;
using test::RunResult;
using test::TempDir;
using test::write_file;

constexpr uint32_t kBlock = 1u << 20;  // PCM bytes of a block

std::vector<uint8_t> wav_of(uint32_t data_size, uint32_t seed, const char* extra_tag = "") {
  test::WavSpec s;
  s.data_size = data_size;
  s.seed = seed;
  s.extra_tag = extra_tag;
  s.extra_size = *extra_tag ? 100 : 0;
  return test::make_wav(s);
}

// Every file below `root` (hidden ones too: a staged output left behind shows), with its bytes.
std::map<std::string, std::vector<uint8_t>> tree_of(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    tree[name] = entry.is_regular_file() ? read_file(entry.path()) : std::vector<uint8_t>{};
  }
  return tree;
}

// A folder of inputs: a long file first, so that the short ones after it finish before it when
// they overlap, then `count` short ones (`stem`0.wav ...).
void many_wavs(const fs::path& dir, const std::string& stem, int count,
               const char* extra_tag = "") {
  write_file(dir / (stem + "0.wav"), wav_of(3 * kBlock + 333, 100, extra_tag));
  for (int k = 1; k <= count; ++k)
    write_file(dir / (stem + std::to_string(k) + ".wav"),
               wav_of(k % 3 == 0 ? kBlock + 4000 * k : 3000 * k, k, extra_tag));
}

std::vector<std::string> names(const std::string& stem, int count, const std::string& extension) {
  std::vector<std::string> list;
  for (int k = 0; k <= count; ++k) list.push_back(stem + std::to_string(k) + extension);
  return list;
}

// One run over many files: the files made in a fresh folder, and the arguments.
struct Case {
  const char* name;
  std::function<void(const fs::path& dir)> make;
  std::vector<std::string> args;  // after "-j N"
};

// Each case run with -j 1 (one file after another) and with threads, each time in a fresh
// folder: the lines on both streams, the status and every file left are the same.
TEST(OrlexConvertOverlap, ManyFilesGiveWhatOneAfterAnotherGives) {
  const int n = 10;
  std::vector<std::string> wavs = names("in", n, ".wav");
  std::vector<std::string> orlexes = names("in", n, ".orlex");
  // A failing input in the middle: one channel, one missing, one no WAV file at all.
  const auto with_failures = [&](const fs::path& dir) {
    many_wavs(dir, "in", n);
    std::vector<uint8_t> mono = wav_of(7000, 50);
    mono[22] = 1;
    write_file(dir / "in4.wav", mono);
    write_file(dir / "in9.wav", {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
  };
  std::vector<std::string> failing = {"encode", "-q"};
  failing.insert(failing.end(), wavs.begin(), wavs.begin() + 7);
  failing.push_back("missing.wav");
  failing.insert(failing.end(), wavs.begin() + 7, wavs.end());
  // Outputs that exist already, and two inputs that map to one output (x5.WAV beside x5.wav).
  const auto with_outputs = [&](const fs::path& dir) {
    many_wavs(dir, "x", n);
    write_file(dir / "x3.orlex", {'o', 'l', 'd'});
    write_file(dir / "x5.WAV", wav_of(9000, 77));
  };
  std::vector<std::string> outputs = {"encode"};
  for (const std::string& name : names("x", n, ".wav")) {
    outputs.push_back(name);
    if (name == "x5.wav") outputs.push_back("x5.WAV");
  }
  // With --delete-input, one input named twice: gone by its second turn.
  std::vector<std::string> forced = outputs;
  forced.insert(forced.begin() + 1, {"-f", "--delete-input"});
  forced.insert(std::find(forced.begin(), forced.end(), "x2.wav") + 1, "./x2.wav");
  // A folder of one input's output where an input before it puts its output file.
  const auto with_folders = [&](const fs::path& dir) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b/s.orlex");
    write_file(dir / "a/s.wav", wav_of(5 * kBlock, 60));
    write_file(dir / "a/t.wav", wav_of(5000, 61));
    write_file(dir / "b/s.orlex/u.wav", wav_of(5000, 62));
    write_file(dir / "b/v.wav", wav_of(5000, 63));
  };
  const std::vector<std::string> folders = {"encode", "-r", "-d", "out", "a", "b"};
  // Notices on the way (a chunk left out of a plain header), held until the file's turn.
  const auto with_chunks = [&](const fs::path& dir) {
    many_wavs(dir, "c", n, "JUNK");
    std::vector<uint8_t> mono = wav_of(7000, 51, "JUNK");
    mono[22] = 1;
    write_file(dir / "c6.wav", mono);
  };
  std::vector<std::string> chunks = {"encode", "--plain-header", "--verify", "-d", "out"};
  for (const std::string& name : names("c", n, ".wav")) chunks.push_back(name);
  // Decoding: a damaged input in the middle, one damaged over an existing output, one missing.
  std::vector<std::vector<uint8_t>> images;  // encoded once, for every run
  {
    TempDir wavs_dir;
    many_wavs(wavs_dir.path(), "in", n);
    for (int k = 0; k <= n; ++k) {
      images.push_back(
          test::encode_image(read_file(wavs_dir / ("in" + std::to_string(k) + ".wav"))));
      if (k == 3 || k == 8) images.back()[images.back().size() / 2] ^= 0x5A;
    }
  }
  const auto coded = [&](const fs::path& dir) {
    for (int k = 0; k <= n; ++k) write_file(dir / ("in" + std::to_string(k) + ".orlex"), images[k]);
    write_file(dir / "in8.wav", {'o', 'l', 'd'});
  };
  std::vector<std::string> decode = {"decode", "-q", "-F", "-f", "--verify"};
  decode.insert(decode.end(), orlexes.begin(), orlexes.end());
  decode.push_back("in99.orlex");
  std::vector<std::string> decode_delete = {"decode", "--delete-input", "-d", "wav/sub"};
  decode_delete.insert(decode_delete.end(), orlexes.begin(), orlexes.end());

  const Case cases[] = {
      {"failures in the middle", with_failures, failing},
      {"existing outputs, one output for two inputs", with_outputs, outputs},
      {"-f --delete-input, one output for two inputs", with_outputs, forced},
      {"a folder where an output goes", with_folders, folders},
      {"notices of a plain header, --verify into a new folder", with_chunks, chunks},
      {"damaged decodes with -F over existing outputs", coded, decode},
      {"decoding with --delete-input into new folders", coded, decode_delete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&c](const std::string& threads) {
      TempDir dir;
      c.make(dir.path());
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, {"-j", threads});
      const RunResult r = test::run_program(ORLEX_TOOL, args, dir.path().string(), [] {
        const int fd = open("/dev/null", O_RDONLY);
        if (fd >= 0) dup2(fd, STDIN_FILENO);
      });
      return std::make_pair(r, tree_of(dir.path()));
    };
    const auto [one, one_tree] = run("1");
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.errors, "");
    for (const char* threads : {"2", "16"}) {
      SCOPED_TRACE(threads);
      const auto [overlapped, tree] = run(threads);
      EXPECT_EQ(overlapped.errors, one.errors);
      EXPECT_EQ(overlapped.output, one.output);
      EXPECT_EQ(overlapped.status, one.status);
      EXPECT_TRUE(tree == one_tree);
      for (const auto& [name, bytes] : tree)
        EXPECT_TRUE(one_tree.count(name) && one_tree.at(name) == bytes) << name;
      for (const auto& [name, bytes] : one_tree) EXPECT_TRUE(tree.count(name)) << name;
    }
  }
}

// A signal while files overlap: the outputs made before it stay, in the order of the inputs;
// nothing staged is left, and an output that stood there keeps its bytes.
TEST(OrlexConvertOverlap, ASignalLeavesTheFinishedOutputsAndNothingStaged) {
  TempDir dir;
  fs::create_directory(dir / "out");
  std::vector<std::vector<uint8_t>> wavs;
  std::vector<std::string> args = {"encode", "-q", "-f", "-j", "4", "-d", "out"};
  for (uint32_t k = 0; k < 12; ++k) {
    test::WavSpec spec;
    spec.data_size = (k == 0 ? 1 : 6) * kBlock;  // noise, which codes slowest
    spec.seed = k + 1;
    spec.signal = test::Signal::noise;
    wavs.push_back(test::make_wav(spec));
    write_file(dir / ("in" + std::to_string(k) + ".wav"), wavs.back());
    args.push_back("in" + std::to_string(k) + ".wav");
  }
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  write_file(dir / "out/in5.orlex", old);
  test::Child child(ORLEX_TOOL, args, dir.path().string());
  // The first output in place, and later ones staged: the run is inside the batch.
  bool inside = false;
  for (int i = 0; i < 20000 && !inside; ++i) {
    const std::vector<std::string> names = test::list_names(dir / "out");
    inside = std::find(names.begin(), names.end(), "in0.orlex") != names.end() &&
             std::any_of(names.begin(), names.end(),
                         [](const std::string& name) { return name[0] == '.'; });
    if (!inside) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(child.pid(), SIGINT);
  const RunResult r = child.wait();
  ASSERT_TRUE(inside) << "the run was never seen inside the batch";
  EXPECT_EQ(r.status, 128 + SIGINT);
  bool ended = false;  // an input whose output is missing: none after it has one
  for (uint32_t k = 0; k < wavs.size(); ++k) {
    SCOPED_TRACE(k);
    const fs::path output = dir / ("out/in" + std::to_string(k) + ".orlex");
    const bool made = fs::exists(output) && (k != 5 || read_file(output) != old);
    if (made) {
      EXPECT_FALSE(ended);
      EXPECT_TRUE(read_file(output) == test::encode_image(wavs[k]));
    } else if (k == 5) {
      EXPECT_EQ(read_file(output), old);
    }
    ended = ended || !made;
  }
  for (const std::string& name : test::list_names(dir / "out")) EXPECT_NE(name[0], '.') << name;
}

}  // namespace
}  // namespace orlex
