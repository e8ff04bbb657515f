// The decoder program, `orlex test` and the library's stream call name the same damaged blocks of
// a file; read from a pipe, the blocks after a search are added, never fewer.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <sstream>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "include/orlex/orlex.hpp"
#include "tests/support/memory_codec.h"
#include "tests/support/orlex_records.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using Blocks = std::set<uint32_t>;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kDecoder = ORLEX_DECODER;
const std::string kTool = ORLEX_TOOL;

Blocks from_decoder(const std::string& output) {
  Blocks blocks;
  std::istringstream lines(output);
  const std::string lead = "The decoded file has a corruption in the frame ";
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(lead, 0) == 0) blocks.insert(std::stoul(line.substr(lead.size())));
  return blocks;
}

// "NAME: damaged blocks 3 (0:17.8–0:23.8), 7 (...)": the block numbers.
Blocks from_test(const std::string& output) {
  Blocks blocks;
  const size_t at = output.find("damaged blocks ");
  if (at == std::string::npos) return blocks;
  std::istringstream list(output.substr(at + 15));
  for (std::string item; std::getline(list, item, ',');) {
    const size_t digit = item.find_first_of("0123456789");
    if (digit != std::string::npos && item.find('(') > digit)
      blocks.insert(std::stoul(item.substr(digit)));
  }
  return blocks;
}

// The library's stream call over the image, with or without the seek of the input.
Blocks from_library(const std::vector<uint8_t>& image, bool seek) {
  size_t at = 0;
  const api::ReadFn read = [&](void* buffer, size_t size) {
    const size_t n = std::min(size, image.size() - std::min(at, image.size()));
    std::memcpy(buffer, image.data() + at, n);
    at += n;
    return static_cast<long long>(n);
  };
  const api::SeekFn seek_fn = [&](long long offset, int whence) {
    const long long base = whence == 0   ? 0
                           : whence == 1 ? static_cast<long long>(at)
                                         : static_cast<long long>(image.size());
    if (base + offset < 0) return -1LL;
    at = static_cast<size_t>(base + offset);
    return static_cast<long long>(at);
  };
  const api::WriteFn nowhere = [](const void*, size_t) { return true; };
  Blocks blocks;
  std::mutex m;
  api::DecodeOptions options;
  options.threads = 3;
  options.on_damage = [&](uint32_t block, uint32_t) {
    const std::lock_guard<std::mutex> lock(m);
    blocks.insert(block);
  };
  const api::Status status = seek ? api::decode_stream(read, seek_fn, nowhere, options)
                                  : api::decode_stream(read, nowhere, options);
  EXPECT_EQ(status, blocks.empty() ? ORLEX_OK : ORLEX_DAMAGED);
  return blocks;
}

TEST(Agreement, TheProgramsAndTheLibraryNameTheSameBlocks) {
  test::WavSpec spec;
  spec.data_size = 5 * kBlockSize + 600000;  // a shorter last block
  spec.trailing = 5000;
  const std::vector<uint8_t> orlex = test::encode_image(test::make_wav(spec));
  std::vector<size_t> at;
  for (const test::Record& r : test::walk_records(orlex)) at.push_back(r.at);
  ASSERT_EQ(at.size(), 6u);
  const auto length = [&](size_t k) { return load_le32(&orlex[at[k]]); };

  struct Case {
    const char* name;
    std::vector<uint8_t> image;
  } cases[] = {
      {"intact", orlex},
      {"a flipped byte in a frame", orlex},
      {"bytes inserted in a record", orlex},
      {"a length covering the next record", orlex},
      {"a last length past the end", orlex},
      {"a length out of range", orlex},
  };
  cases[1].image[at[3] + 40000] ^= 0x40;
  cases[2].image.insert(cases[2].image.begin() + static_cast<ptrdiff_t>(at[1] + 7000), 21, 0x5C);
  store_le32(&cases[3].image[at[2]], length(2) + length(3));
  store_le32(&cases[4].image[at[5]], static_cast<uint32_t>(orlex.size() - at[5] + 9));
  store_le32(&cases[5].image[at[2]], 5);

  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "in.orlex", c.image);
    const Blocks library = from_library(c.image, true);
    for (const char* threads : {"-mt=1", "-mt=4"}) {
      const test::RunResult d =
          test::run_program(kDecoder, {"in.orlex", "out.wav", "-y", threads}, dir.path());
      EXPECT_EQ(from_decoder(d.output), library) << threads;
      EXPECT_EQ(d.status, library.empty() ? 0 : 1);
    }
    const test::RunResult t = test::run_program(kTool, {"test", "in.orlex"}, dir.path());
    EXPECT_EQ(from_test(t.output), library) << t.output;
    EXPECT_EQ(t.status, library.empty() ? 0 : 1);
    // Read front to back, the blocks the file reports and perhaps those after a search.
    const Blocks stream = from_library(c.image, false);
    const test::RunResult piped =
        test::run_program("/bin/sh", {"-c", "cat in.orlex | '" + kTool + "' test -"}, dir.path());
    EXPECT_EQ(from_test(piped.output), stream) << piped.output;
    EXPECT_TRUE(std::includes(stream.begin(), stream.end(), library.begin(), library.end()));
    // orlex info, which decodes no frame, names a length the decoder reports.
    const std::string info =
        test::run_program(kTool, {"info", "--json", "in.orlex"}, dir.path()).output;
    const size_t field = info.find("\"damaged_at_block\": ");
    ASSERT_NE(field, std::string::npos) << info;
    const std::string value = info.substr(field + 20, 4);
    // A length out of range or past the end is named as the decoder names it; where an earlier
    // damage sent the lengths astray, info names where they break, the decoder the blocks.
    const bool named = value.rfind("null", 0) != 0;
    const std::string name = c.name;
    if (name == "a length out of range" || name == "a last length past the end") {
      ASSERT_TRUE(named) << info;
      EXPECT_EQ(library.count(static_cast<uint32_t>(std::stoul(value))), 1u) << info;
    }
    if (named) {
      EXPECT_FALSE(library.empty());
    }
    EXPECT_EQ(library.empty(), c.name == std::string("intact"));
  }
}

}  // namespace
}  // namespace orlex
