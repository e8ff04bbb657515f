// Outputs renamed into place: private while written, the final mode at the end, zero-filled
// blocks as holes, staged outputs that replace nothing until committed.
// SPDX-License-Identifier: MIT
#include "common/io/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/io/status.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path;
  Folder() {
    char name[] = "/tmp/orlex-output-file-XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path); }
  std::string at(const std::string& name) const { return (path / name).string(); }
  // The names in the folder, hidden ones included, and what lies in hidden folders.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(path))
      all.push_back(fs::relative(e.path(), path).string());
    std::sort(all.begin(), all.end());
    return all;
  }
};

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Whether the file system of `folder` keeps a file extended by 1 GiB without disk (a hole).
bool makes_holes(const fs::path& folder) {
  const std::string probe = (folder / "probe").string();
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
  struct stat st {};
  const bool holes = fd >= 0 && ftruncate(fd, off_t{1} << 30) == 0 && fstat(fd, &st) == 0 &&
                     st.st_blocks * 512 < (1 << 20);
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return holes;
}

void put(Writer& out, const std::string& text) {
  out.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The temporary file is its owner's alone while written, whatever the umask; at the end it
// gets the input's mode, or the replaced file's, or a new file's.
TEST(OutputFile, PrivateWhileWrittenItsFinalModeAtTheEnd) {
  const mode_t old_mask = umask(022);
  struct stat like {};
  like.st_mode = S_IFREG | 0640;
  const struct {
    const char* name;
    mode_t existing;  // 0: none
    const struct stat* like;
    mode_t final_mode;
  } cases[] = {
      {"new", 0, nullptr, 0644},
      {"like the input", 0, &like, 0640},
      {"replacing", 0604, nullptr, 0604},
      {"replacing, like the input", 0604, &like, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    const std::string path = dir.at("out.orlex");
    if (c.existing) {
      write_text(path, "old");
      chmod(path.c_str(), c.existing);
    }
    OutputFile out(path);
    put(out, "new");
    std::string temp;
    for (const std::string& name : dir.names())
      if (name.rfind(".out.orlex.tmp-", 0) == 0) temp = dir.at(name);
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(mode_of(temp), 0600u);
    out.finish(c.like);
    EXPECT_EQ(mode_of(path), c.final_mode);
    EXPECT_EQ(read_text(path), "new");
  }
  umask(old_mask);
}

// Zero-filled blocks cost no disk wherever they are; what reads back is the same.
TEST(OutputFile, ZeroFilledBlocksAreHoles) {
  Folder dir;
  const std::string path = dir.at("out.wav");
  constexpr size_t kBlock = 1 << 20, kBlocks = 64;
  const std::vector<uint8_t> zeros(kBlock, 0);
  std::vector<uint8_t> music(kBlock, 0);
  music[kBlock / 2] = 7;  // one sample is enough to be written
  {
    OutputFile out(path);
    put(out, "RIFF");
    for (size_t b = 0; b < kBlocks; ++b) out.write(b == 1 ? music.data() : zeros.data(), kBlock);
    put(out, "end");
    out.finish();
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 4 + kBlocks * kBlock + 3);
  const std::string back = read_text(path);
  EXPECT_EQ(back.substr(0, 4), "RIFF");
  EXPECT_EQ(back[4 + kBlock + kBlock / 2], 7);
  EXPECT_EQ(back.substr(back.size() - 3), "end");
  EXPECT_EQ(std::count(back.begin(), back.end(), '\0'), ptrdiff_t(kBlocks * kBlock - 1));
  if (!makes_holes(dir.path)) GTEST_SKIP() << "this file system makes no holes";
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 8 * kBlock);
}

// A staged output lies in a folder of its owner's alone; commit() moves it into place unless
// something stands there that may not be replaced, and what is not committed goes.
TEST(StagedOutput, ReplacesNothingUntilCommitted) {
  const struct {
    const char* name;
    bool existing;
    bool replace;
    bool refuse;  // the check refuses what stands there
    std::string left;
  } cases[] = {
      {"new", false, false, false, "new"},
      {"kept without replace", true, false, false, "old"},
      {"replaced", true, true, false, "new"},
      {"refused by the check", true, true, true, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    const std::string path = dir.at("out.orlex");
    if (c.existing) write_text(path, "old");
    {
      StagedOutput stage(path);
      EXPECT_EQ(mode_of(fs::path(stage.staged_path()).parent_path().string()), 0700u);
      EXPECT_EQ(fs::path(stage.staged_path()).filename(), "out.orlex");
      write_text(stage.staged_path(), "new");
      EXPECT_EQ(fs::exists(path) ? read_text(path) : "", c.existing ? "old" : "");
      try {
        const struct stat made = stage.commit(c.replace, true, [&c](const struct stat* there) {
          EXPECT_EQ(there != nullptr, c.existing);
          if (c.refuse) throw FileFailure(ORLEX_OUTPUT_APPEARED);
        });
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, made.st_ino);
      } catch (const FileFailure& failure) {
        EXPECT_EQ(failure.status(), ORLEX_OUTPUT_APPEARED);
      }
    }
    EXPECT_EQ(read_text(path), c.left);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.orlex"});
  }
  // A link is replaced at what it names, staged beside that (one file system for the rename).
  {
    Folder dir;
    fs::create_directory(dir.path / "real");
    write_text(dir.at("real/take.wav"), "old");
    fs::create_symlink("real/take.wav", dir.path / "link.wav");
    StagedOutput stage(dir.at("link.wav"));
    EXPECT_EQ(fs::path(stage.staged_path()).parent_path().parent_path(), dir.path / "real");
    write_text(stage.staged_path(), "new");
    stage.commit(true, false);
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.wav"));
    EXPECT_EQ(read_text(dir.at("real/take.wav")), "new");
  }
  // Dropped: nothing stays, the folder neither.
  Folder dir;
  {
    StagedOutput stage(dir.at("x.wav"));
    write_text(stage.staged_path(), "half");
  }
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace orlex
