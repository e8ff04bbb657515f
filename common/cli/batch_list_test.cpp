// Folder listing under each rule: which names are taken, in which order, of which kind.
// SPDX-License-Identifier: MIT
#include "common/cli/batch_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;
using Kind = FoundFile::Kind;

struct Listed {
  std::string path;
  Kind kind;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> listed(const std::vector<FoundFile>& found) {
  std::vector<Listed> out;
  for (const FoundFile& f : found) out.push_back({f.path, f.kind});
  return out;
}

// One folder read under the three rules the programs use or could: the exact case of batch
// mode, and any case with and without recursion. A name that is the extension alone counts
// unless the rule asks for a stem; folders and FIFOs of a matching name never do.
TEST(ListFolder, TakesTheNamesOfItsRule) {
  test::TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in / "dir.wav");
  fs::create_directories(in / "sub");
  for (const char* name :
       {"a.wav", "B.WAV", "x.y.wav", ".wav", "notes.txt", "a.wav2", "sub/c.Wav", "sub/d.wav"})
    test::write_file(in / name, {1, 2, 3});
  fs::create_symlink("missing.wav", in / "gone.wav");
  ASSERT_EQ(mkfifo((in / "fifo.wav").c_str(), 0600), 0);

  const struct {
    const char* what;
    ListingRule rule;
    std::vector<Listed> expected;
  } cases[] = {
      {"exact case, this folder only",
       {},
       {{".wav", Kind::file},
        {"a.wav", Kind::file},
        {"gone.wav", Kind::dangling},
        {"x.y.wav", Kind::file}}},
      {"any case, this folder only",
       {.any_case = true},
       {{".wav", Kind::file},
        {"B.WAV", Kind::file},
        {"a.wav", Kind::file},
        {"gone.wav", Kind::dangling},
        {"x.y.wav", Kind::file}}},
      {"any case, below too, a stem needed",
       {.any_case = true, .recursive = true, .needs_stem = true},
       {{"B.WAV", Kind::file},
        {"a.wav", Kind::file},
        {"gone.wav", Kind::dangling},
        {"sub/c.Wav", Kind::file},
        {"sub/d.wav", Kind::file},
        {"x.y.wav", Kind::file}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FoundFile> found;
    EXPECT_FALSE(list_folder(in.string(), ".wav", c.rule, found));
    EXPECT_EQ(listed(found), c.expected);
  }
}

TEST(ListFolder, AFolderThatCannotBeListedGivesItsError) {
  test::TempDir dir;
  test::write_file(dir.path() / "file.wav", {1});
  const struct {
    const char* folder;
    int error;
  } cases[] = {{"missing", ENOENT}, {"file.wav", ENOTDIR}};
  for (const auto& c : cases) {
    for (const bool recursive : {false, true}) {
      SCOPED_TRACE(std::string(c.folder) + (recursive ? ", recursive" : ""));
      std::vector<FoundFile> found;
      const std::error_code ec =
          list_folder((dir.path() / c.folder).string(), ".wav", {.recursive = recursive}, found);
      EXPECT_EQ(ec.value(), c.error);
      EXPECT_TRUE(found.empty());
    }
  }
}

}  // namespace
}  // namespace orlex
