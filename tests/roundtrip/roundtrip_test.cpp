// Whole files through encoder and decoder in memory: byte-for-byte round trips, thread counts.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "common/codec/cpu_paths.h"
#include "common/format/bytes.h"
#include "common/format/format.h"
#include "common/io/status.h"
#include "encoder/channel_search.h"
#include "encoder/encode_file.h"
#include "tests/support/memory_codec.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using test::Signal;
using test::WavSpec;

// Encodes a whole image held in memory at a chosen search level and returns the bytes written. The
// level tests set its results against test::encode_image, which they call without a level.
std::vector<uint8_t> encode_at(const std::vector<uint8_t>& wav, Mode mode, uint16_t threads,
                               int level) {
  MemoryReader in(wav.data(), wav.size());
  MemoryWriter out;
  encode_stream(in, out, mode, threads, level);
  // The move is needed because bytes is a member of the local writer: returning it by name would
  // copy the whole encoded image.
  return std::move(out.bytes);
}

// Each layout is encoded with one thread and decoded with three, so a file must not depend on both
// sides using the same count.
TEST(RoundTrip, EveryAcceptedLayoutComesBackByteForByte) {
  // The sizes sit around two units, the 4-byte sample pair and the block of 1048576 bytes. 7 is
  // one pair and 3 loose bytes, 1048576 exactly one block, 1572868 a block and a half plus one
  // pair, and 3000001 leaves 1 loose byte after its last pair.
  const struct {
    uint32_t data_size;
    std::string extra_tag;
    uint32_t extra_size;
    uint32_t trailing;
    Signal signal;
  } cases[] = {
      {0, "", 0, 0, Signal::music},           {4, "", 0, 0, Signal::music},
      {6, "", 0, 1000, Signal::music},  // an incomplete last pair travels before the trailing bytes
      {7, "LIST", 26, 0, Signal::noise},      {500000, "LIST", 26, 1000, Signal::music},
      {1048576, "", 0, 65536, Signal::noise}, {1572864, "LIST", 1, 100000, Signal::music},
      {1572868, "", 0, 0, Signal::extremes},  {2500000, "LIST", 65536, 0, Signal::music},
      {3000001, "", 0, 3, Signal::identical}, {200000, "", 0, 0, Signal::silence},
  };
  for (const auto& c : cases) {
    WavSpec spec;
    spec.data_size = c.data_size;
    spec.extra_tag = c.extra_tag;
    spec.extra_size = c.extra_size;
    spec.trailing = c.trailing;
    spec.signal = c.signal;
    const std::vector<uint8_t> wav = test::make_wav(spec);
    const std::vector<uint8_t>& expected = wav;
    for (const Mode mode : {Mode::normal, Mode::fast}) {
      SCOPED_TRACE(testing::Message() << c.data_size << " bytes, " << c.extra_tag << c.extra_size
                                      << ", trailing " << c.trailing << ", mode " << int(mode));
      const std::vector<uint8_t> orlex = test::encode_image(wav, mode, 1);
      // Byte 11 of the header holds the mode as its enum value.
      EXPECT_EQ(orlex[11], static_cast<uint8_t>(mode));
      // The four bytes at 44 hold the extra chunk's size, little-endian: 0 without a chunk, and
      // the odd size 1 is stored as 1, not rounded up to 2.
      EXPECT_EQ(load_le32(&orlex[44]), c.extra_size);
      const test::DecodedImage d = test::decode_image(orlex, 3);
      EXPECT_TRUE(d.sound);
      EXPECT_TRUE(d.damaged.empty());
      EXPECT_TRUE(d.wav == expected);
    }
  }
}

TEST(RoundTrip, OutputDoesNotDependOnTheThreadCount) {
  WavSpec spec;
  // Ten blocks, the last with only 12345 bytes: 3086 pairs and 1 loose byte. So 7 threads cannot
  // share the blocks evenly, and 1024 far outnumber them.
  spec.data_size = 9 * 1048576 + 12345;
  spec.trailing = 10;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const std::vector<uint8_t> one = test::encode_image(wav, mode, 1);
    for (const uint16_t threads : {2, 7, 1024}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(test::encode_image(wav, mode, threads) == one);
      const test::DecodedImage d = test::decode_image(one, threads);
      EXPECT_TRUE(d.sound);
      EXPECT_TRUE(d.wav == wav);
    }
  }
}

// The vector loops must give what the portable loops give: a machine without AVX2 (or
// without SSE4.1) writes the same files, and decodes every file to the same bytes.
TEST(RoundTrip, ThePortableLoopsWriteAndReadTheSameBytes) {
  if (!cpu_has_avx2_bmi2_fma()) GTEST_SKIP() << "no AVX2 here: every path is the portable one";
  for (const Signal signal : {Signal::music, Signal::noise, Signal::extremes}) {
    WavSpec spec;
    // One full block and a short one of 1000 pairs, so the loops also run on a block of another
    // length.
    spec.data_size = 1048576 + 4000;
    spec.signal = signal;
    const std::vector<uint8_t> wav = test::make_wav(spec);
    for (const Mode mode : {Mode::normal, Mode::fast}) {
      SCOPED_TRACE(testing::Message() << "signal " << int(signal) << ", mode " << int(mode));
      // The reference is made before a cap is set for this image, so it uses the paths the machine
      // allows.
      const std::vector<uint8_t> vector = test::encode_image(wav, mode, 2);
      for (const CpuPaths cap : {CpuPaths::portable, CpuPaths::sse41, CpuPaths::avx2_bmi2_fma}) {
        SCOPED_TRACE(testing::Message() << "cap " << int(cap));
        limit_cpu_paths(cap);
        const std::vector<uint8_t> capped = test::encode_image(wav, mode, 2);
        // Decodes the reference, not the capped image, so a capped decoder has to read what the
        // uncapped encoder wrote.
        const test::DecodedImage d = test::decode_image(vector, 2);
        // The cap outlasts the calls above. Left in place, it would also bind the reference of the
        // next mode or signal.
        limit_cpu_paths(CpuPaths::avx512);
        EXPECT_TRUE(capped == vector);
        EXPECT_TRUE(d.sound);
        EXPECT_TRUE(d.wav == wav);
      }
    }
  }
}

// Every searching level: the unchanged decoder gives every layout back, the bytes do not
// depend on the thread count, and the files are smaller than level 0's where there is
// something to search (level 0 itself is pinned by the choice hash of the frame tests).
TEST(RoundTrip, EveryLevelComesBackAndIgnoresTheThreadCount) {
  const struct {
    uint32_t data_size;
    std::string extra_tag;
    uint32_t trailing;
    Signal signal;
  } cases[] = {
      {0, "", 0, Signal::music},
      {7, "LIST", 0, Signal::noise},
      {500000, "LIST", 1000, Signal::music},
      {1572868, "", 0, Signal::extremes},
      {3000001, "", 3, Signal::identical},
      {200000, "", 0, Signal::silence},
      {2 * 1048576 + 12345, "", 10, Signal::music},
  };
  for (const auto& c : cases) {
    WavSpec spec;
    spec.data_size = c.data_size;
    spec.extra_tag = c.extra_tag;
    spec.extra_size = c.extra_tag.empty() ? 0 : 26;
    spec.trailing = c.trailing;
    spec.signal = c.signal;
    const std::vector<uint8_t> wav = test::make_wav(spec);
    std::vector<uint8_t> expected = wav;
    if (!c.extra_tag.empty()) std::memcpy(&expected[36], "LIST", 4);
    for (const Mode mode : {Mode::normal, Mode::fast}) {
      // The size to beat; the loop below therefore starts one level above kLevelFixed.
      const size_t fixed = test::encode_image(wav, mode, 1).size();
      for (int level = kLevelFixed + 1; level <= kMaxLevel; ++level) {
        SCOPED_TRACE(testing::Message()
                     << c.data_size << " bytes, mode " << int(mode) << ", level " << level);
        const std::vector<uint8_t> orlex = encode_at(wav, mode, 1, level);
        EXPECT_EQ(orlex[11], static_cast<uint8_t>(mode));  // the same layout, nothing new
        const test::DecodedImage d = test::decode_image(orlex, 2);
        EXPECT_TRUE(d.sound);
        EXPECT_TRUE(d.damaged.empty());
        EXPECT_TRUE(d.wav == expected);
        // Only inputs that span several blocks are worth repeating with more threads. The three
        // that qualify have two or three blocks, so 16 threads outnumber them.
        if (c.data_size >= 1048576) {
          EXPECT_TRUE(encode_at(wav, mode, 3, level) == orlex);
          EXPECT_TRUE(encode_at(wav, mode, 16, level) == orlex);
        }
        // The size bound leaves out the music case with no samples, where a search has nothing to
        // gain. The other signals only have to come back intact.
        if (c.signal == Signal::music && c.data_size >= 500000) {
          EXPECT_LT(orlex.size(), fixed);
        }
      }
    }
  }
}

TEST(RoundTrip, AnInputThatEndsBeforeItsDataSizeFailsTheFile) {
  WavSpec spec;
  spec.data_size = 3 * 1048576;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  // With four threads too, the failure must leave encode_stream as an exception on the calling
  // thread, where the catch below waits.
  for (const uint16_t threads : {1, 4}) {
    // The header still promises 3145728 bytes but 3145723 arrive: the first two blocks are whole
    // and only the third falls short.
    test::PipeReader in(wav.data(), wav.size() - 5);  // ends before the data size
    MemoryWriter out;
    try {
      encode_stream(in, out, Mode::normal, threads);
      // Reached only if nothing was thrown; without it, an encoder that accepted the short input
      // would pass the test.
      ADD_FAILURE() << "a short input was encoded";
    } catch (const FileFailure& failure) {
      // The refusal of a file that holds less than its data size, found at the end.
      EXPECT_EQ(failure.status(), ORLEX_WAV_DATA_CUT);
      EXPECT_STREQ(failure.what(), "The WAV file is shorter than its data size!");
    }
  }
}

}  // namespace
}  // namespace orlex
