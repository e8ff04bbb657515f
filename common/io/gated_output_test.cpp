// Gated outputs: written ahead where the path allows, appearing only when the gate says so.
// SPDX-License-Identifier: MIT
#include "common/io/gated_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/io/output_file.h"
#include "common/io/status.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// Names in the folder besides `out` itself: the temporary files.
size_t temporaries(const fs::path& dir) {
  size_t count = 0;
  for (const std::string& name : test::list_names(dir)) count += name.rfind(".out.tmp-", 0) == 0;
  return count;
}

// A gate that records what the folder held when it was asked.
struct Gate {
  orlex_status verdict = ORLEX_OK;
  bool keep_existing = true;
  int asked = 0;
  size_t temporaries_then = 0;
  bool out_then = false;
  OutputGate fn(const fs::path& dir) {
    return [this, dir](bool& keep) {
      ++asked;
      temporaries_then = temporaries(dir);
      out_then = fs::exists(fs::symlink_status(dir / "out"));
      keep = keep_existing;
      return verdict;
    };
  }
};

// What stood at the path before, and how the output is written past the bytes held.
TEST(GatedOutput, ARegularOutputIsWrittenAheadAndAppearsOnlyAfterTheGate) {
  const size_t sizes[] = {100, GatedOutput::kHeldBytes + 1, 3 * GatedOutput::kHeldBytes};
  for (const size_t size : sizes) {
    for (const bool existed : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, existed " << existed);
      test::TempDir dir;
      if (existed) test::write_file(dir.path() / "out", {1, 2, 3});
      Gate gate;
      gate.keep_existing = !existed;
      const std::vector<uint8_t> data = bytes(size, 5);
      {
        GatedOutput out((dir.path() / "out").string(), gate.fn(dir.path()));
        EXPECT_FALSE(out.writes_wait_for_turn());  // so any thread may write it
        out.write(data.data(), data.size() / 2);
        out.write(data.data() + data.size() / 2, data.size() - data.size() / 2);
        EXPECT_EQ(gate.asked, 0);  // writing never waits for the gate here
        out.finish();
      }
      EXPECT_EQ(gate.asked, 1);
      EXPECT_EQ(gate.temporaries_then, 1u);  // the output was written before it was asked
      EXPECT_EQ(gate.out_then, existed);     // nothing new appeared before the gate
      EXPECT_EQ(test::read_file(dir.path() / "out"), data);
      EXPECT_EQ(temporaries(dir.path()), 0u);
    }
  }
}

TEST(GatedOutput, AGateThatSaysNoLeavesThePathAsItWas) {
  for (const bool existed : {false, true}) {
    for (const size_t size : {size_t{10}, 2 * GatedOutput::kHeldBytes}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, existed " << existed);
      test::TempDir dir;
      if (existed) test::write_file(dir.path() / "out", {1, 2, 3});
      Gate gate;
      gate.verdict = ORLEX_CANCELLED;
      const std::vector<uint8_t> data = bytes(size, 9);
      GatedOutput out((dir.path() / "out").string(), gate.fn(dir.path()));
      out.write(data.data(), data.size());
      try {
        out.finish();
        ADD_FAILURE() << "finish went through a closed gate";
      } catch (const FileFailure& failure) {
        EXPECT_EQ(failure.status(), ORLEX_CANCELLED);
      }
      EXPECT_THROW(out.write(data.data(), 1), FileFailure);  // and stays shut
      EXPECT_EQ(gate.asked, 1);
      EXPECT_EQ(temporaries(dir.path()), 0u);
      EXPECT_EQ(fs::exists(dir.path() / "out"), existed);
      if (existed) {
        EXPECT_EQ(test::read_file(dir.path() / "out"), (std::vector<uint8_t>{1, 2, 3}));
      }
    }
  }
}

// The gate decides whether a file at the path is replaced, also one that appeared
// while the output was written ahead.
TEST(GatedOutput, TheGateDecidesWhetherAFileThatAppearedIsReplaced) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    test::TempDir dir;
    Gate gate;
    gate.keep_existing = keep;
    const std::vector<uint8_t> data = bytes(2 * GatedOutput::kHeldBytes, 3);
    orlex_status status = ORLEX_OK;
    {
      GatedOutput out((dir.path() / "out").string(), gate.fn(dir.path()));
      out.write(data.data(), data.size());
      test::write_file(dir.path() / "out", {7});  // someone else's, meanwhile
      try {
        out.finish();
      } catch (const FileFailure& failure) {
        status = failure.status();
      }
    }
    EXPECT_EQ(status, keep ? ORLEX_OUTPUT_APPEARED : ORLEX_OK);
    EXPECT_EQ(test::read_file(dir.path() / "out"), keep ? std::vector<uint8_t>{7} : data);
    EXPECT_EQ(temporaries(dir.path()), 0u);
  }
}

// A link to nowhere (like a device or a FIFO) is not written ahead: the bytes wait in memory,
// and a writer that needs more waits for the gate, which comes before anything is made.
TEST(GatedOutput, APathThatIsNotARegularFileIsMadeOnlyAfterTheGate) {
  test::TempDir dir;
  fs::create_symlink("nowhere", dir.path() / "out");
  Gate gate;
  gate.keep_existing = false;
  const std::vector<uint8_t> data = bytes(GatedOutput::kHeldBytes + 10, 1);
  GatedOutput out((dir.path() / "out").string(), gate.fn(dir.path()));
  EXPECT_TRUE(out.writes_wait_for_turn());  // a worker that wrote it could wait for its turn
  out.write(data.data(), 10);
  EXPECT_EQ(gate.asked, 0);
  EXPECT_TRUE(out.writes_wait_for_turn());
  out.write(data.data() + 10, data.size() - 10);  // past what is held: the gate is asked
  EXPECT_EQ(gate.asked, 1);
  EXPECT_FALSE(out.writes_wait_for_turn());
  EXPECT_EQ(gate.temporaries_then, 0u);
  out.finish();
  EXPECT_EQ(gate.asked, 1);
  EXPECT_EQ(test::read_file(dir.path() / "out"), data);
}

// A program's outputs that are written side by side are all removed by a signal.
// What the signal handler does ends the process (no output is begun after it): it runs in a
// child process of its own, so that the tests after this one still make outputs.
void remove_outputs_as_a_program_would() {
  track_unfinished_outputs();
  test::TempDir dir;
  // The entries are given back: many more outputs one after another than there are
  // entries still work.
  for (size_t i = 0; i < 3 * kMaxTrackedOutputs; ++i) {
    OutputFile out((dir.path() / "d").string());
    out.finish();
  }
  {
    OutputFile a((dir.path() / "a").string()), b((dir.path() / "b").string());
    OutputFile c((dir.path() / "c").string());
    c.finish();
    EXPECT_EQ(test::list_names(dir.path()).size(), 4u);  // two temporary files, c and d
    remove_unfinished_output();
    EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"c", "d"}));
    // The process is ending: no thread begins another temporary file that would outlive it.
    EXPECT_THROW(OutputFile((dir.path() / "e").string()), FileFailure);
    EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"c", "d"}));
  }
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(OutputFile, EveryUnfinishedOutputOfAProgramIsRemovable) {
  EXPECT_EXIT(remove_outputs_as_a_program_would(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orlex
