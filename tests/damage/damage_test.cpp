// Damaged and refused inputs through the programs: the line, the exit status, what is on disk.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "common/cli/console.h"
#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/format/format.h"
#include "common/io/status.h"
#include "tests/support/memory_codec.h"
#include "tests/support/orlex_records.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;
using test::Record;
using test::Section;
using test::Signal;
using test::Stream;
using test::WavSpec;

const std::string kEncoder = ORLEX_ENCODER;
const std::string kDecoder = ORLEX_DECODER;

// An empty output gives an empty list, and a last line without a newline still counts. A blank
// line becomes an empty entry, so stray blank output makes the exact comparison in
// run_decoder_cases fail.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The expected text comes from corruption_line, so a change of its wording needs no edit here. The
// length is that of the decoded block, not of its record.
std::string corruption(uint32_t block, uint32_t length) {
  return corruption_line(block, length);
}

// ---- the decoder ----

struct DecoderCase {
  std::string name;
  std::vector<uint8_t> orlex;
  std::vector<std::string> lines;  // sorted; a refusal is a single line and no output
  std::vector<uint32_t> damaged;   // blocks allowed to differ from the original
  // Selects which half of the checks in run_decoder_cases applies: the old output untouched, or a
  // full-length WAV with exact undamaged blocks.
  bool refused = false;
};

// Runs each case with one and with three worker threads, over an existing output:
// a refusal leaves that output as it was, a damaged file replaces it with a WAV of
// the full length whose undamaged blocks are exact.
void run_decoder_cases(const std::vector<DecoderCase>& cases, const std::vector<uint8_t>& wav) {
  // Four bytes that cannot be mistaken for a decoded WAV, so a write to the output during a
  // refusal shows in the comparison.
  const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
  for (const DecoderCase& c : cases) {
    for (const char* threads : {"-mt=1", "-mt=3"}) {
      SCOPED_TRACE(c.name + " " + threads);
      // A fresh directory for each run lets the listing below be exact: a temporary file left
      // behind, or an output missing after damage, fails the test.
      test::TempDir dir;
      test::write_file(dir / "in.orlex", c.orlex);
      // A refused input leaves an existing output as it was; a damaged one is decoded in full
      // (over an existing file it would be kept).
      if (c.refused) test::write_file(dir / "out.wav", keep);
      const test::RunResult r =
          test::run_program(kDecoder, {"in.orlex", "out.wav", "-y", threads}, dir.path().string());
      std::vector<std::string> lines = lines_of(r.output);
      // The reports are compared as a sorted list, so the order in which three workers report
      // their blocks does not matter. A missing, extra or repeated line still fails.
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(lines, c.lines);
      // Refusal and damage share exit status 1; the printed lines and the output file tell them
      // apart.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"in.orlex", "out.wav"}));
      const std::vector<uint8_t> out = test::read_file(dir / "out.wav");
      if (c.refused) {
        EXPECT_EQ(out, keep);
        // A refused input has no decoded samples, so the block comparison below would have nothing
        // to look at.
        continue;
      }
      // This must stop the function, not just record a failure: the std::equal calls below read
      // out over ranges taken from wav and would run past the end of a shorter output.
      ASSERT_EQ(out.size(), wav.size());
      EXPECT_TRUE(std::equal(wav.begin(), wav.begin() + kWavHeaderSize, out.begin()));
      // The WAVs passed in have no extra chunk, so this field holds the size of the data and the
      // samples start right after the fixed header. A WAV with an extra chunk would need another
      // start offset here.
      const std::vector<uint32_t> blocks = block_lengths(load_le32(&wav[kWavChunkLengthAt]));
      size_t at = kWavHeaderSize;
      for (uint32_t b = 0; b < blocks.size(); ++b) {
        const bool same =
            std::equal(wav.begin() + at, wav.begin() + at + blocks[b], out.begin() + at);
        // Listed blocks may differ but need not: the decoder's report is checked through the
        // lines, the samples of the other blocks here.
        if (std::count(c.damaged.begin(), c.damaged.end(), b) == 0) {
          EXPECT_TRUE(same) << "block " << b;
        }
        // The offset moves on past damaged blocks too, since a damaged block still takes up its
        // full length in the output. That is what keeps the later blocks comparable.
        at += blocks[b];
      }
    }
  }
}

// Three blocks of music in normal mode: record lengths, cuts, sections and classes.
TEST(DamagedOrlex, RefusalsAndCorruptBlocksNormalMode) {
  WavSpec spec;
  // Three whole blocks, so the three expected corruption lines below can share the length
  // kBlockSize.
  spec.data_size = 3 * kBlockSize;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  const std::vector<uint8_t> orlex = test::encode_image(wav, Mode::normal);
  // The record walk supplies the offsets of lengths, class bytes and sections, so those cases
  // follow the encoder's output. The header offsets used below (11, 30, 42, 44) are literals and
  // have to be kept in step with the container layout by hand.
  const std::vector<Record> records = test::walk_records(orlex);
  ASSERT_EQ(records.size(), 3u);

  // Overwrites bytes in a copy without changing the file's length, so the cases stay independent
  // of each other. The bytes given must fit between the offset and the end.
  const auto changed = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> o = orlex;
    std::copy(bytes.begin(), bytes.end(), o.begin() + at);
    return o;
  };
  const auto with32 = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> o = orlex;
    store_le32(&o[at], v);
    return o;
  };
  const auto cut = [&](size_t size) {
    return std::vector<uint8_t>(orlex.begin(), orlex.begin() + size);
  };

  // A compressed section in block 2, and the last section of block 0.
  const Section* compressed = nullptr;
  // The first section of length 16 or more wins, as the pointer is set once. It points into
  // records, which therefore has to outlive its uses.
  for (const Stream& s : records[2].streams)
    for (const Section& sec : s.sections)
      if (!compressed && sec.length >= 16) compressed = &sec;
  ASSERT_NE(compressed, nullptr);
  std::vector<uint8_t> flipped = orlex;
  // One bit in the middle of the payload changes while lengths and class bytes stay as they were,
  // so the record's structure still reads correctly and the fault lies in the compressed content
  // alone.
  flipped[compressed->payload_at + compressed->payload_size / 2] ^= 0x08;
  const Stream& last0 = records[0].streams.back();
  const Section& last_section = last0.sections.back();
  const Stream& first1 = records[1].streams.front();

  const std::string b0 = corruption(0, kBlockSize), b1 = corruption(1, kBlockSize),
                    b2 = corruption(2, kBlockSize);
  // Each entry gives name, file, expected lines, damaged blocks and, for a refusal, true. The
  // escape count is little-endian after the class byte, so 0x01, 0x10 means 0x1001, or 4097. A cut
  // at records[1].at + 2 leaves two of the four length bytes, and a cut at records[0].at leaves
  // the header alone, from which a full-length WAV is still expected with blocks 0, 1 and 2
  // reported.
  const std::vector<DecoderCase> cases = {
      {"bad magic",
       changed(0, {'O', 'R', 'L', 'E', 'Y'}),
       {std::string(msg::kOnlyOrlex)},
       {},
       true},
      {"empty file", {}, {std::string(msg::kOnlyOrlex)}, {}, true},
      {"header cut in the fields", cut(30), {std::string(msg::kOrlexHeaderCut)}, {}, true},
      {"header cut in the data size", cut(50), {std::string(msg::kOrlexHeaderCut)}, {}, true},
      {"mode byte 2", changed(11, {2}), {std::string(msg::kOrlexBadMode)}, {}, true},
      {"mode byte 255", changed(11, {255}), {std::string(msg::kOrlexBadMode)}, {}, true},
      {"one channel", changed(30, {1}), {std::string(msg::kOrlexNotStereo)}, {}, true},
      {"24 bits", changed(42, {24}), {std::string(msg::kOrlexNot16Bit)}, {}, true},
      {"extra chunk over 64 KiB",
       with32(44, kMaxExtraChunk + 1),
       {std::string(msg::kOrlexChunkTooLong)},
       {},
       true},
      {"header cut in the extra chunk",
       [&] {
         // The header announces an extra chunk of 4096 bytes, within the limit, but the file ends
         // 1000 bytes after the fixed header. The expected reason is thus the cut, not the chunk's
         // length.
         std::vector<uint8_t> o = with32(44, 4096);
         o.resize(kContainerHeaderSize + 1000);
         return o;
       }(),
       {std::string(msg::kOrlexHeaderCut)},
       {},
       true},

      // A broken record length loses its block only: the next record is found.
      {"record length 0", with32(records[1].at, 0), {b1}, {1}},
      {"record length 7", with32(records[1].at, 7), {b1}, {1}},
      {"record length 4723977", with32(records[1].at, kMaxRecordSize + 1), {b1}, {1}},
      {"record length 0xFFFFFFFF", with32(records[1].at, 0xFFFFFFFF), {b1}, {1}},
      {"last record length 0xFFFFFFFF", with32(records[2].at, 0xFFFFFFFF), {b2}, {2}},
      {"section length past its record",
       with32(first1.sections[0].length_at, 0x7FFFFFF0),
       {b1},
       {1}},
      {"last section one byte past its record",
       with32(last_section.length_at, last_section.length + 1),
       {b0},
       {0}},
      {"escape count above n", changed(first1.class_at, {kClassEscapes, 0x01, 0x10}), {b1}, {1}},
      {"escape count 65535", changed(first1.class_at, {kClassEscapes, 0xFF, 0xFF}), {b1}, {1}},
      {"class byte 65", changed(first1.class_at, {65}), {b1}, {1}},
      {"class byte 255", changed(last0.class_at, {255}), {b0}, {0}},
      {"cut in the middle of block 1", cut((records[1].at + records[1].end) / 2), {b1, b2}, {1, 2}},
      {"cut in the length of block 1", cut(records[1].at + 2), {b1, b2}, {1, 2}},
      {"cut at a record boundary", cut(records[2].at), {b2}, {2}},
      {"cut after the header", cut(records[0].at), {b0, b1, b2}, {0, 1, 2}},
      {"flipped bit in a compressed section", flipped, {b2}, {2}},
  };
  run_decoder_cases(cases, wav);
}

// Noise in fast mode: escape classes with real escape lists, Huffman sections.
TEST(DamagedOrlex, EscapeListsAndSectionsFastMode) {
  WavSpec spec;
  spec.data_size = 2 * kBlockSize;
  spec.signal = Signal::noise;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  const std::vector<uint8_t> orlex = test::encode_image(wav, Mode::fast);
  const std::vector<Record> records = test::walk_records(orlex);
  ASSERT_EQ(records.size(), 2u);
  const Stream* escaped = nullptr;
  // The class byte is tested first, because the two bytes after it are read as an escape count for
  // these classes. A count above zero is required so that the count - 1 case below cannot wrap
  // round to 65535.
  for (const Stream& s : records[1].streams)
    if (!escaped && s.class_byte >= kClassEscapes && load_le16(&orlex[s.class_at + 1]) > 0)
      escaped = &s;
  ASSERT_NE(escaped, nullptr) << "noise should need escapes";
  const size_t count_at = escaped->class_at + 1;
  const uint16_t count = load_le16(&orlex[count_at]);

  // The 16-bit counterpart of with32 in the test above: it replaces the count and leaves the
  // escape list and the following sections where they are, so count and contents disagree.
  const auto with16 = [&](size_t at, uint16_t v) {
    std::vector<uint8_t> o = orlex;
    store_le16(&o[at], v);
    return o;
  };
  const std::string b1 = corruption(1, kBlockSize);
  const std::vector<DecoderCase> cases = {
      {"escape count n + 1", with16(count_at, static_cast<uint16_t>(escaped->n + 1)), {b1}, {1}},
      {"escape count 65535", with16(count_at, 0xFFFF), {b1}, {1}},
      {"fewer escapes than marks", with16(count_at, static_cast<uint16_t>(count - 1)), {b1}, {1}},
      {"no escapes for the marks", with16(count_at, 0), {b1}, {1}},
      {"class byte 65",
       [&] {
         std::vector<uint8_t> o = orlex;
         o[escaped->class_at] = 65;
         return o;
       }(),
       {b1},
       {1}},
      {"section length past its record",
       [&] {
         std::vector<uint8_t> o = orlex;
         // Aims at the stream's second section, so the chosen stream must have at least two. Block
         // 0 is not touched and has to decode exactly.
         store_le32(&o[escaped->sections[1].length_at], 0xFFFFFFFF);
         return o;
       }(),
       {b1},
       {1}},
  };
  run_decoder_cases(cases, wav);
}

// A data size that is not a multiple of 4: the bytes of the incomplete last sample
// pair travel after the records, and a file cut there still decodes to the length
// that its WAV header announces.
TEST(DamagedOrlex, ACutFileKeepsTheLengthOfAnIncompleteLastPair) {
  WavSpec spec;
  // 40003 is 10000 sample pairs of 4 bytes and 3 bytes over. Cutting at records[0].end drops just
  // those 3 bytes, yet block 0 is expected to be reported with the length 40003 and the output to
  // keep its full size.
  spec.data_size = 40003;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  const std::vector<uint8_t> orlex = test::encode_image(wav, Mode::normal);
  const std::vector<Record> records = test::walk_records(orlex);
  const std::vector<DecoderCase> cases = {
      {"cut after the last record",
       std::vector<uint8_t>(orlex.begin(), orlex.begin() + records[0].end),
       {corruption(0, 40003)},
       {0}},
  };
  run_decoder_cases(cases, wav);
}

// ---- the encoder ----

TEST(RefusedWav, EachRefusalSaysWhyAndLeavesTheOutputAlone) {
  WavSpec base;
  base.data_size = 4000;
  const std::vector<uint8_t> wav = test::make_wav(base);
  const auto changed = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> w = wav;
    std::copy(bytes.begin(), bytes.end(), w.begin() + at);
    return w;
  };
  // Works on a copy of base, so the data size stays 4000 and the extra chunk is the one
  // difference.
  const auto with_extra = [&](const char* tag, uint32_t size) {
    WavSpec s = base;
    s.extra_tag = tag;
    s.extra_size = size;
    return test::make_wav(s);
  };
  // An odd-sized chunk followed by its pad byte, and two chunks before the data chunk.
  std::vector<uint8_t> padded = with_extra("LIST", 25);
  // The extra chunk's tag and size lie within kWavHeaderSize, so its body starts there. Adding 25
  // lands right behind the body, before the data chunk's tag.
  padded.insert(padded.begin() + kWavHeaderSize + 25, 0);
  std::vector<uint8_t> two_chunks = with_extra("LIST", 26);
  // A complete chunk of 12 bytes: tag, little-endian size 4 and a 4-byte body. It goes in after a
  // LIST body of even length, so no pad byte comes into play.
  const std::vector<uint8_t> junk = {'J', 'U', 'N', 'K', 4, 0, 0, 0, 1, 2, 3, 4};
  two_chunks.insert(two_chunks.begin() + kWavHeaderSize + 26, junk.begin(), junk.end());
  const std::vector<uint8_t> long_chunk = with_extra("LIST", kMaxExtraChunk + 2);

  // The patched numbers are little-endian: 0xFF, 0x03 is 1023 for the RIFF size, and 0xA1, 0x0F is
  // 4001 for the data size, one byte more than the 4000 that are there.
  const struct {
    const char* name;
    std::vector<uint8_t> wav;
    std::string_view line;
  } cases[] = {
      {"empty file", {}, msg::kOnlyWav},
      {"three bytes", {'R', 'I', 'F'}, msg::kOnlyWav},
      {"RIFX", changed(0, {'R', 'I', 'F', 'X'}), msg::kOnlyWav},
      {"RIFF size 1023", changed(4, {0xFF, 0x03, 0, 0}), msg::kMinimumSize},
      {"cut in the RIFF size", std::vector<uint8_t>(wav.begin(), wav.begin() + 6),
       msg::kWavHeaderCut},
      {"cut in the format chunk", std::vector<uint8_t>(wav.begin(), wav.begin() + 30),
       msg::kWavHeaderCut},
      {"format chunk of 18 bytes", changed(16, {18}), msg::kWavFormatChunkSize},
      {"float samples", changed(20, {3}), msg::kWavNotPcm},
      {"six channels", changed(22, {6}), msg::kWavNotStereo},
      {"8 bits", changed(34, {8}), msg::kWavNot16Bit},
      {"24 bits", changed(34, {24}), msg::kWavNot16Bit},
      {"extra chunk over 64 KiB", long_chunk, msg::kWavChunkTooLong},
      {"empty extra chunk", with_extra("LIST", 0), msg::kWavEmptyChunk},
      {"pad byte after the chunk", padded, msg::kWavPadByte},
      {"two chunks before the data", two_chunks, msg::kWavSecondChunk},
      {"cut in the extra chunk",
       [&] {
         std::vector<uint8_t> w = with_extra("LIST", 26);
         // Keeps 20 of the 26 body bytes that the chunk's size announces.
         w.resize(kWavHeaderSize + 20);
         return w;
       }(),
       msg::kWavHeaderCut},
      {"cut in the data chunk's tag",
       [&] {
         std::vector<uint8_t> w = with_extra("LIST", 26);
         // Keeps the whole LIST body and 6 bytes more: the four of the data tag and two of the
         // four that hold its size.
         w.resize(kWavHeaderSize + 26 + 6);
         return w;
       }(),
       msg::kWavHeaderCut},
      {"data size past the end", changed(40, {0xA1, 0x0F, 0, 0}), msg::kWavDataCut},
  };
  const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir / "in.wav", c.wav);
    test::write_file(dir / "keep.orlex", keep);
    // Both runs share one directory and one expected listing: new.orlex must not appear, and
    // keep.orlex must still hold its old bytes after either run.
    for (const char* out : {"new.orlex", "keep.orlex"}) {
      const test::RunResult r =
          test::run_program(kEncoder, {"in.wav", out, "-y"}, dir.path().string());
      EXPECT_EQ(r.output, std::string(c.line) + "\n") << out;
      EXPECT_EQ(r.status, 1) << out;
      EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"in.wav", "keep.orlex"}));
      EXPECT_EQ(test::read_file(dir / "keep.orlex"), keep);
    }
  }
}

}  // namespace
}  // namespace orlex
