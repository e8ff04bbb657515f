// The encoder's output pinned: size and hash of every file it writes, per input, mode and level.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/status.h"
#include "encoder/channel_search.h"
#include "tests/support/memory_codec.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;

// tests/data/results.csv: one line per input, mode and level; regenerated, when a change of the
// encoder's output is meant, by `bash scripts/update-results.sh` (ORLEX_WRITE_RESULTS=1 here).
constexpr const char* kResultsFile = "results.csv";
constexpr const char* kHeader = "input,input_bytes,input_xxh64,mode,level,bytes,xxh64";

std::string xxh64_hex(const std::vector<uint8_t>& bytes) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(XXH64(bytes.data(), bytes.size(), 0)));
  return text;
}

struct Input {
  std::string name;
  std::vector<uint8_t> wav;
};

// The decoder vectors' WAV files, by name, then the demo piece. (The encoder refuses those below
// its minimum size; they have no lines.)
std::vector<Input> inputs(const test::TempDir& scratch) {
  std::vector<Input> all;
  for (const auto& e : fs::directory_iterator(test::test_data("vectors")))
    if (e.path().extension() == ".wav") all.push_back({e.path().filename(), {}});
  std::sort(all.begin(), all.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
  for (Input& in : all) in.wav = test::read_file(test::test_data("vectors") / in.name);
  const test::RunResult made = test::run_program(ORLEX_MAKE_DEMO_WAV, {scratch / "demo.wav"});
  EXPECT_EQ(made.status, 0) << made.output;
  all.push_back({"demo.wav", test::read_file(scratch / "demo.wav")});
  return all;
}

// "input,mode,level" -> the whole line.
std::map<std::string, std::string> pinned_lines() {
  std::map<std::string, std::string> lines;
  std::ifstream f(test::test_data(kResultsFile));
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line == kHeader) continue;
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, ',');) fields.push_back(field);
    if (fields.size() != 7) {
      ADD_FAILURE() << "malformed line of " << kResultsFile << ": " << line;
      continue;
    }
    lines[fields[0] + "," + fields[3] + "," + fields[4]] = line;
  }
  return lines;
}

TEST(EncoderResults, EveryInputModeAndLevelGivesItsPinnedBytes) {
  test::TempDir scratch;
  std::vector<std::string> keys, lines;
  for (const Input& in : inputs(scratch)) {
    ASSERT_FALSE(in.wav.empty()) << in.name;
    const std::string input_fields =
        in.name + "," + std::to_string(in.wav.size()) + "," + xxh64_hex(in.wav);
    for (const Mode mode : {Mode::normal, Mode::fast}) {
      const std::string mode_level = std::string(mode == Mode::fast ? "fast" : "normal") + ",";
      for (int level = kLevelFixed; level <= kMaxLevel; ++level) {
        std::vector<uint8_t> coded;
        try {
          coded = test::encode_image(in.wav, mode, 2, level);
        } catch (const FileFailure&) {
          break;
        }
        keys.push_back(in.name + "," + mode_level + std::to_string(level));
        ASSERT_TRUE(test::decode_image(coded, 2).wav == in.wav) << keys.back();
        lines.push_back(input_fields + "," + mode_level + std::to_string(level) + "," +
                        std::to_string(coded.size()) + "," + xxh64_hex(coded));
      }
    }
  }

  const fs::path file = test::test_data(kResultsFile);
  if (std::getenv("ORLEX_WRITE_RESULTS") != nullptr) {
    std::ofstream out(file, std::ios::binary);
    out << kHeader << "\n";
    for (const std::string& line : lines) out << line << "\n";
    ASSERT_TRUE(out.flush()) << "cannot write " << file;
    std::printf("wrote %s: %zu lines\n", file.c_str(), lines.size());
    return;
  }
  const std::map<std::string, std::string> pinned = pinned_lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto it = pinned.find(keys[i]);
    if (it == pinned.end()) {
      ADD_FAILURE() << "no line for " << keys[i] << " in " << kResultsFile << "; now: " << lines[i];
    } else if (it->second != lines[i]) {
      // The input's own size and hash come first: where they differ, the input changed (the
      // demo generator on this machine), not the encoder.
      ADD_FAILURE() << "the output changed; if that is meant, run bash scripts/update-results.sh"
                    << "\n  pinned: " << it->second << "\n  now:    " << lines[i];
    }
  }
  EXPECT_EQ(pinned.size(), lines.size()) << kResultsFile << " has lines of inputs that are gone";
}

}  // namespace
}  // namespace orlex
