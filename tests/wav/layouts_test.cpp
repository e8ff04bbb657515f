// The WAV layouts people have, through `encoder`, `orlex encode` and `orlex encode --plain-header`:
// each row of the README's table of layouts is a case here.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string_view>

#include "common/format/bytes.h"
#include "common/io/status.h"
#include "encoder/encode_file.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

// Builds WAV images from fixtures, sometimes with chunks spliced in or a size field patched, and
// puts each through three encoding commands run as child processes. A table gives every image one
// expected verdict per command. A refusal is checked by its exit status, its message and the
// absence of an output file; an accepted file is decoded again and compared with the input, either
// whole or by its samples alone. The runs share one temporary folder, so old outputs are deleted
// before each encode.
const std::string kEncoder = ORLEX_ENCODER;
const std::string kDecoder = ORLEX_DECODER;
const std::string kTool = ORLEX_TOOL;

// What a program does with a layout: gives it back byte for byte, keeps its samples under a plain
// header, or refuses it with this line.
struct Verdict {
  enum Kind { exact, plain, refused } kind;
  // Set for refusals only. It is searched for as a substring, so an empty line here would match
  // whatever was printed.
  std::string_view line = {};
};
const Verdict kExact{Verdict::exact};
const Verdict kPlain{Verdict::plain};
Verdict refused(std::string_view line) {
  return {Verdict::refused, line};
}

// Gives no bytes when the file cannot be read; the table loop asserts on that for rows that use a
// fixture unchanged.
std::vector<uint8_t> fixture(const char* name) {
  return test::read_file(test::test_data(std::string("wav/") + name));
}

// The canonical fixture with `chunks` (whole: tag, size, body, pad) put before its data chunk.
std::vector<uint8_t> with_chunks_before_data(const std::vector<uint8_t>& chunks) {
  std::vector<uint8_t> w = fixture("sox.wav");
  // Offset 36 is where the data chunk's tag starts behind a canonical header: 12 bytes up to and
  // including WAVE, 8 of format chunk header and 16 of format body.
  w.insert(w.begin() + 36, chunks.begin(), chunks.end());
  // The RIFF size counts everything after its own field, so it has to grow with the inserted
  // chunks.
  store_le32(w.data() + 4, static_cast<uint32_t>(w.size() - 8));
  return w;
}

// The size field holds the body length without the pad byte: a LIST of 25 takes 8 + 25 + 1 = 34
// bytes but states 25.
std::vector<uint8_t> chunk(const char* tag, uint32_t size, bool pad = true) {
  std::vector<uint8_t> c;
  test::put_tag(c, tag);
  test::put32(c, size);
  for (uint32_t i = 0; i < size; ++i) c.push_back(static_cast<uint8_t>('a' + i % 26));
  if (pad && (size & 1)) c.push_back(0);
  return c;
}

// Plain concatenation, with no size field adjusted: a chunk appended to a whole file leaves its
// RIFF size as it was.
std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Where the samples stand, as the plain rule takes them (the exact one where it can).
std::vector<uint8_t> samples_of(const std::filesystem::path& path) {
  // The offset is looked up per file, because the input and the decoded file can have headers of
  // different lengths.
  const WavDataExtent e = locate_wav_data(path.string(), WavHeaderRule::plain);
  const std::vector<uint8_t> bytes = test::read_file(path);
  return std::vector<uint8_t>(bytes.begin() + e.offset, bytes.begin() + e.offset + e.size);
}

// The three verdicts of a row stand in the order of the runs below: "JUNK first" is refused by the
// first two commands and taken with a plain header by the third.
TEST(WavLayouts, EachProgramKeepsEachLayoutExactlyWithItsSamplesOrRefusesIt) {
  std::vector<uint8_t> huge_rf64 = fixture("ffmpeg_rf64.wav");  // ds64 claiming 4 GiB of data
  // The ds64 body starts at 20 (12 bytes of file header, 8 of chunk header) and its data size 8
  // bytes further on. 1 << 32 is one more than a 32-bit size can hold, while the file itself stays
  // small.
  store_le64(huge_rf64.data() + 20 + 8, uint64_t{1} << 32);
  const std::vector<uint8_t> samples = fixture("sox.wav");
  const struct {
    const char* name;
    std::vector<uint8_t> wav;
    Verdict encoder, orlex, plain;
  } cases[] = {
      {"canonical (sox)", fixture("sox.wav"), kExact, kExact, kExact},
      {"LIST chunk (ffmpeg)", fixture("ffmpeg.wav"), kExact, kExact, kExact},
      {"chunk after the data", joined(fixture("sox.wav"), chunk("id3 ", 30)), kExact, kExact,
       kExact},
      // Its plain header is its own: it comes back byte for byte.
      {"under 1 KiB (sox, 0.01 s)", fixture("sox_short.wav"), refused(msg::kMinimumSize),
       refused(msg::kMinimumSize), kExact},
      {"JUNK first (ffmpeg -rf64 auto)", fixture("ffmpeg_rf64_auto.wav"),
       refused(msg::kWavChunkBeforeFormat), refused(msg::kWavChunkBeforeFormat), kPlain},
      {"bext and LIST (ffmpeg -write_bext 1)", fixture("ffmpeg_bext.wav"),
       refused(msg::kWavSecondChunk), refused(msg::kWavSecondChunk), kPlain},
      {"bext alone", with_chunks_before_data(chunk("bext", 602)), refused(msg::kWavChunkNotList),
       refused(msg::kWavChunkNotList), kPlain},
      {"fact and LIST", with_chunks_before_data(joined(chunk("fact", 4), chunk("LIST", 26))),
       refused(msg::kWavSecondChunk), refused(msg::kWavSecondChunk), kPlain},
      {"odd LIST with its pad byte", with_chunks_before_data(chunk("LIST", 25)),
       refused(msg::kWavPadByte), refused(msg::kWavPadByte), kPlain},
      {"WAVE_FORMAT_EXTENSIBLE, 16-bit stereo (ffmpeg)", fixture("ffmpeg_ext.wav"),
       refused(msg::kWavExtensible), refused(msg::kWavExtensible), kPlain},
      {"RF64 (ffmpeg -rf64 always)", fixture("ffmpeg_rf64.wav"), refused(msg::kOnlyWav),
       refused(msg::kOnlyWav), kPlain},
      {"streamed, no data size (ffmpeg -f wav -)", fixture("ffmpeg_pipe.wav"),
       refused(msg::kWavStreamed), refused(msg::kWavStreamed), kPlain},
      {"RF64 of 4 GiB of data", huge_rf64, refused(msg::kWavTooLarge), refused(msg::kWavTooLarge),
       refused(msg::kWavTooLarge)},
      {"32-bit float (sox)", fixture("sox_float.wav"), refused(msg::kWavNotPcm),
       refused(msg::kWavNotPcm), refused(msg::kWavNotPcm)},
      {"mono (sox)", fixture("sox_mono.wav"), refused(msg::kWavNotStereo),
       refused(msg::kWavNotStereo), refused(msg::kWavNotStereo)},
      {"24-bit, extensible (sox)", fixture("sox_24bit.wav"), refused(msg::kWavNot16Bit),
       refused(msg::kWavNot16Bit), refused(msg::kWavNot16Bit)},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    ASSERT_FALSE(c.wav.empty()) << c.name << ": fixture missing";
    test::write_file(dir / "in.wav", c.wav);
    const struct {
      const char* program;
      // Held as a callable so that each encode starts only after the previous run's outputs are
      // gone.
      std::function<test::RunResult()> encode;
      Verdict verdict;
    } runs[] = {
        {"encoder",
         [&] {
           return test::run_program(kEncoder, {"in.wav", "out.orlex"}, dir.path());
         },
         c.encoder},
        {"orlex encode",
         [&] {
           return test::run_program(kTool, {"encode", "-q", "in.wav", "-o", "out.orlex"},
                                    dir.path());
         },
         c.orlex},
        {"orlex encode --plain-header",
         [&] {
           return test::run_program(
               kTool, {"encode", "-q", "--plain-header", "in.wav", "-o", "out.orlex"}, dir.path());
         },
         c.plain},
    };
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(c.name) + ", " + run.program);
      // A leftover out.orlex would fail the check that a refusal writes nothing, and a leftover
      // back.wav could pass for a new result. Removing a file that does not exist is no error.
      std::filesystem::remove(dir.path() / "out.orlex");
      std::filesystem::remove(dir.path() / "back.wav");
      const test::RunResult r = run.encode();
      if (run.verdict.kind == Verdict::refused) {
        EXPECT_EQ(r.status, 1);
        // `encoder` reports the refusal on standard output, `orlex` on standard error.
        const std::string& where = run.program == std::string("encoder") ? r.output : r.errors;
        EXPECT_NE(where.find(run.verdict.line), std::string::npos) << r.output << r.errors;
        // Where the option would take the file, the refusal names it.
        const bool option_named = r.errors.find("--plain-header") != std::string::npos;
        // The option is looked for on standard error for all three commands. "bext alone" must
        // name it under `encoder` and `orlex encode`; "mono" must not, since the option would not
        // help there.
        EXPECT_EQ(option_named, run.verdict.kind == Verdict::refused &&
                                    c.plain.kind != Verdict::refused &&
                                    run.program != std::string("orlex encode --plain-header"))
            << r.errors;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.orlex"));
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.output << r.errors;
      // The same decoder program reads the output of all three commands. A failure here ends the
      // whole test, not just this row.
      ASSERT_EQ(test::run_program(kDecoder, {"out.orlex", "back.wav"}, dir.path()).status, 0);
      const std::vector<uint8_t> back = test::read_file(dir / "back.wav");
      if (run.verdict.kind == Verdict::exact) {
        EXPECT_TRUE(back == c.wav);
        continue;
      }
      // A plain verdict also demands a changed file, so a layout that comes back identical under
      // the option belongs to kExact, as the 0.01 s file does.
      EXPECT_FALSE(back == c.wav);
      EXPECT_TRUE(samples_of(dir / "back.wav") == samples_of(dir / "in.wav"));
      // A plain header: valid RIFF, its size the file's.
      ASSERT_GE(back.size(), 44u);
      EXPECT_EQ(std::string(back.begin(), back.begin() + 4), "RIFF");
      // The size leaves out the tag and the field itself: a file of 1044 bytes states 1036.
      EXPECT_EQ(load_le32(back.data() + 4), back.size() - 8);
      EXPECT_EQ(std::string(back.begin() + 8, back.begin() + 16), "WAVEfmt ");
      // Even an input with a longer format chunk, such as the extensible one, must come back with
      // the 16-byte form.
      EXPECT_EQ(load_le32(back.data() + 16), 16u);
    }
  }
}

}  // namespace
}  // namespace orlex
