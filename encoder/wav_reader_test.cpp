// The WAV header reader: the fields it takes, and each refusal with its reason.
// SPDX-License-Identifier: MIT
#include "encoder/wav_reader.h"

#include <gtest/gtest.h>

#include "common/format/bytes.h"
#include "common/io/status.h"
#include "encoder/container_writer.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

// Runs one in-memory file through read_wav_input and turns the outcome into a string: the
// failure's message, or "" when the rule takes the file. `detail` is written only on a refusal, so
// after an accepted file it still holds what the caller put there.
std::string refusal_of(const std::vector<uint8_t>& wav, WavHeaderRule rule = WavHeaderRule::exact,
                       FailureDetail* detail = nullptr) {
  MemoryReader in(wav.data(), wav.size());
  HeaderRecord h;
  try {
    read_wav_input(in, h, rule);
  } catch (const FileFailure& f) {
    if (detail) *detail = f.detail();
    return f.what();
  }
  return "";
}

TEST(ReadWavHeader, TakesTheFieldsAndStopsAtTheFirstPcmByte) {
  test::WavSpec spec;
  spec.data_size = 400;
  spec.extra_tag = "LIST";
  spec.extra_size = 26;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  MemoryReader in(wav.data(), wav.size());
  HeaderRecord h;
  h.extra_chunk.assign(100, 1);  // a previous file's chunk must not survive
  read_wav_header(in, h);
  EXPECT_EQ(h.channel_count, 2);
  EXPECT_EQ(h.bits_per_sample, 16);
  EXPECT_EQ(h.bytes_per_sample(), 2);
  EXPECT_EQ(h.sample_rate, 44100u);
  EXPECT_EQ(h.data_size, 400u);
  // 26 entries, neither 100 nor 126, shows that the old contents were replaced rather than kept or
  // appended to. The assertion is fatal because the next line indexes the vector.
  ASSERT_EQ(h.extra_chunk.size(), 26u);
  EXPECT_EQ(h.extra_chunk[0], 'a');
  EXPECT_EQ(in.remaining(), 400);
  uint8_t first;
  in.read_some(&first, 1);
  // The data starts at 78: 12 bytes of RIFF header, 24 of format chunk, 8 of LIST header, 26 of
  // its contents and 8 of data header.
  EXPECT_EQ(first, wav[52 + 26]);

  // The reader leaves the mode alone, so it is set here before the container header is built; byte
  // 11 below must then be 1.
  h.mode = Mode::fast;
  const std::vector<uint8_t> container = build_container_header(h);
  ASSERT_EQ(container.size(), 78u);  // 52 + the 26-byte chunk
  EXPECT_EQ(std::string(container.begin(), container.begin() + 11), "ORLEX 0.2.6");
  EXPECT_EQ(container[11], 1);
  // WAV bytes 4 to 35 (RIFF size, "WAVE" and the whole format chunk) land unchanged at 12 to 43.
  // The chunk length follows at 44, the chunk itself at 48 to 73 and the data size at 74.
  EXPECT_TRUE(std::equal(wav.begin() + 4, wav.begin() + 36, container.begin() + 12));
  EXPECT_EQ(load_le32(&container[44]), 26u);
  EXPECT_EQ(load_le32(&container[74]), 400u);
}

TEST(ReadWavHeader, RefusesWhatCouldNotComeBackByteForByte) {
  // Builds a file from a fresh spec; `change` runs after the data size is set, so a row can
  // override any field without affecting the others.
  const auto with = [](auto change) {
    test::WavSpec s;
    s.data_size = 2000;
    change(s);
    return test::make_wav(s);
  };
  std::vector<uint8_t> rifx = with([](test::WavSpec&) {});
  rifx[3] = 'X';
  // The two sizes sit on either side of the exact rule's 1 KiB minimum. The data stays at 2000
  // bytes, so the accepted 1024 also shows that the RIFF size is not held against the real length.
  std::vector<uint8_t> riff_1023 = with([](test::WavSpec& s) { s.riff_size = 1023; });
  std::vector<uint8_t> riff_1024 = with([](test::WavSpec& s) { s.riff_size = 1024; });
  std::vector<uint8_t> padded = with([](test::WavSpec& s) {
    // "JUNK" breaks the LIST-only rule too, yet the row expects the pad byte message: that fault
    // is reported first.
    s.extra_tag = "JUNK";
    s.extra_size = 5;
  });
  // The chunk's contents start at 44 and take 5 bytes, so the pad byte goes in at 49, just before
  // the data chunk.
  padded.insert(padded.begin() + 44 + 5, 0);  // the pad byte after the odd chunk
  std::vector<uint8_t> two_chunks = with([](test::WavSpec& s) {
    s.extra_tag = "JUNK";
    s.extra_size = 4;
  });
  const uint8_t fact[] = {'f', 'a', 'c', 't', 4, 0, 0, 0, 1, 2, 3, 4};
  // Offset 48 is the end of the 4-byte JUNK contents, so the complete 12-byte fact chunk lands
  // between JUNK and data.
  two_chunks.insert(two_chunks.begin() + 48, std::begin(fact), std::end(fact));
  std::vector<uint8_t> short_data = with([](test::WavSpec&) {});
  // The header still promises 2000 bytes while 1999 are left, which neither rule accepts.
  short_data.pop_back();

  std::vector<uint8_t> float_wav = with([](test::WavSpec& s) {
    s.format = 3;
    s.bits = 32;
    // An 18-byte format chunk is a fault of its own under the exact rule, but the row expects the
    // "not PCM" message, so the sample format is judged before the chunk size.
    s.fmt_size = 18;
  });
  // Each row: the exact rule's line, the words of its detail, and the plain rule's line
  // ("" where it takes the file).
  const struct {
    const char* name;
    std::vector<uint8_t> wav;
    std::string_view message;
    std::string found;  // a part of the detail
    std::string_view plain;
  } cases[] = {
      {"canonical", with([](test::WavSpec&) {}), "", "", ""},
      {"RIFF size 1024", riff_1024, "", "", ""},
      {"odd LIST chunk without a pad byte", with([](test::WavSpec& s) {
         s.extra_tag = "LIST";
         s.extra_size = 5;
       }),
       "", "", ""},
      {"chunk of 64 KiB", with([](test::WavSpec& s) {
         s.extra_tag = "LIST";
         // The largest chunk the exact rule takes; the row with 65537 bytes is the first size past
         // it.
         s.extra_size = 65536;
       }),
       "", "", ""},
      {"empty file", {}, msg::kOnlyWav, "", msg::kOnlyWav},
      {"RIFX", rifx, msg::kOnlyWav, "RIFX", msg::kOnlyWav},
      {"RIFF size 1023", riff_1023, msg::kMinimumSize, "1023 bytes", ""},
      {"cut in the RIFF size",
       {'R', 'I', 'F', 'F', 0, 4},
       msg::kWavHeaderCut,
       "",
       msg::kWavHeaderCut},
      {"cut in the format chunk", std::vector<uint8_t>(riff_1024.begin(), riff_1024.begin() + 30),
       msg::kWavHeaderCut, "", msg::kWavHeaderCut},
      {"format chunk of 18 bytes", with([](test::WavSpec& s) { s.fmt_size = 18; }),
       msg::kWavFormatChunkSize, "18 bytes", ""},
      {"float samples", float_wav, msg::kWavNotPcm, "32-bit floating point", msg::kWavNotPcm},
      {"extensible format chunk of 16 bytes", with([](test::WavSpec& s) { s.format = 0xFFFE; }),
       msg::kWavNotPcm, "too short", msg::kWavNotPcm},
      {"mono", with([](test::WavSpec& s) { s.channels = 1; }), msg::kWavNotStereo, "1 channel",
       msg::kWavNotStereo},
      {"no channels", with([](test::WavSpec& s) { s.channels = 0; }), msg::kWavNotStereo,
       "0 channels", msg::kWavNotStereo},
      {"24 bits", with([](test::WavSpec& s) { s.bits = 24; }), msg::kWavNot16Bit, "24 bits",
       msg::kWavNot16Bit},
      {"12 bits", with([](test::WavSpec& s) { s.bits = 12; }), msg::kWavNot16Bit, "12 bits",
       msg::kWavNot16Bit},
      {"mono and under 1 KiB", with([](test::WavSpec& s) {
         // Two faults at once: the message is that of the small RIFF size, while the detail names
         // the channel count, the fault that makes the plain rule refuse the file as well.
         s.channels = 1;
         s.riff_size = 100;
       }),
       msg::kMinimumSize, "1 channel", msg::kWavNotStereo},
      {"chunk above 64 KiB", with([](test::WavSpec& s) {
         s.extra_tag = "LIST";
         s.extra_size = 65537;
       }),
       msg::kWavChunkTooLong, "65537 bytes", ""},
      {"empty chunk", with([](test::WavSpec& s) { s.extra_tag = "JUNK"; }), msg::kWavEmptyChunk,
       "'JUNK'", ""},
      {"pad byte", padded, msg::kWavPadByte, "odd size, 5,", ""},
      {"two chunks", two_chunks, msg::kWavSecondChunk, "'JUNK', 'fact'", ""},
      {"a chunk that is not LIST", with([](test::WavSpec& s) {
         s.extra_tag = "bext";
         // An even size well under 64 KiB leaves the tag as the only thing to refuse.
         s.extra_size = 602;
       }),
       msg::kWavChunkNotList, "'bext' of 602 bytes", ""},
      {"an odd fact chunk without a pad byte", with([](test::WavSpec& s) {
         s.extra_tag = "fact";
         s.extra_size = 5;
       }),
       msg::kWavChunkNotList, "'fact'", ""},
      {"data shorter than its size", short_data, msg::kWavDataCut, "2000 bytes", msg::kWavDataCut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that an accepted row is checked against a default detail, not
    // one left by the row before.
    FailureDetail detail;
    EXPECT_EQ(refusal_of(c.wav, WavHeaderRule::exact, &detail), c.message);
    // An empty `found` matches any detail, so those rows check nothing here.
    EXPECT_NE(detail.found.find(c.found), std::string::npos) << detail.found;
    // True only for a file that the exact rule refuses and the plain rule takes: RIFF size 1023
    // gives true, RIFX false, and the canonical file false because nothing was refused.
    EXPECT_EQ(detail.plain_header_takes_it, !c.message.empty() && c.plain.empty());
    EXPECT_EQ(refusal_of(c.wav, WavHeaderRule::plain), c.plain);
  }
}

}  // namespace
}  // namespace orlex
