// The front end's batch run with files that overlap: what a conversion throws reaches the caller.
// SPDX-License-Identifier: MIT
#include "common/cli/front_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/pipeline/block_pipeline.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;

// A conversion that throws (as an allocation can) on a thread of the batch's own comes out of
// the front end on the caller's thread, as it does one file after another, after the files
// before it; the files after it are not converted.
TEST(FrontEnd, WhatAConversionThrowsOnABatchThreadReachesTheCaller) {
  if (hardware_threads() < 2) GTEST_SKIP() << "files overlap only with two hardware threads";
  for (const char* threads : {"-mt=1", "-mt=4"}) {
    SCOPED_TRACE(threads);
    test::TempDir dir;
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"})
      test::write_file(dir.path() / "in" / name, {1, 2, 3});
    std::atomic<int> converted{0};
    const ConvertFile convert = [&](const Settings&, const std::string& input,
                                    const std::string& output, const FileTurn& turn) {
      if (input.find("3.wav") != std::string::npos) throw std::runtime_error("no memory");
      bool keep = turn.keep_existing;
      if (turn.before_output && turn.before_output(keep) != ORLEX_OK) return ORLEX_CANCELLED;
      test::write_file(output, {9});
      ++converted;
      return ORLEX_OK;
    };
    const std::string in = (dir.path() / "in" / "*").string();
    const std::string out = (dir.path() / "out" / "*").string();
    EXPECT_THROW(run_front_end(Program::encoder, {in, out, threads}, convert), std::runtime_error);
    EXPECT_EQ(test::list_names(dir.path() / "out"),
              (std::vector<std::string>{"1.orlex", "2.orlex"}));
  }
}

}  // namespace
}  // namespace orlex
