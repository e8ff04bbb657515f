// The container header reader: the fields it takes, and each refusal with its reason.
// SPDX-License-Identifier: MIT
#include "decoder/container_reader.h"

#include <gtest/gtest.h>

#include "common/format/bytes.h"
#include "common/io/status.h"
#include "decoder/wav_writer.h"

namespace orlex {
namespace {

// Checks the header reader against containers built byte by byte. container() lays out a header
// with chosen mode, channels, bits and extra length, refusal_of() runs the reader over it and
// turns the outcome into a string, and the tests compare that string with the expected message. An
// empty string means the header was taken.
std::vector<uint8_t> container(uint8_t mode, uint16_t channels, uint16_t bits, uint32_t extra) {
  // Without extra bytes a header is 52 bytes long. A length above 70000 is written in its field
  // but gets no bytes behind it: the reader refuses it before reading the chunk, so 0xFFFFFFFF
  // needs no 4 GiB buffer.
  std::vector<uint8_t> c(52 + (extra <= 70000 ? extra : 0), 0);
  std::memcpy(c.data(), "ORLEX 0.2.6", 11);
  c[11] = mode;
  store_le32(&c[12], 1234567);
  // The count is explicit because the text holds zero bytes: 8 of names, 4 of chunk size (16) and
  // 2 of format (1, PCM), which ends at offset 30 where the channels start.
  std::memcpy(&c[16], "WAVEfmt \x10\0\0\0\x01\0", 14);
  store_le16(&c[30], channels);
  store_le32(&c[32], 48000);
  store_le16(&c[42], bits);
  store_le32(&c[44], extra);
  // The data size follows the extra chunk; for 0xFFFFFFFF the 32-bit index would wrap to 47,
  // inside the fields before it.
  if (extra <= 70000) store_le32(&c[48 + extra], 4000);
  return c;
}

// Fields read before a refusal stay in `h`, so its content counts only when the result is empty.
std::string refusal_of(const std::vector<uint8_t>& bytes, HeaderRecord& h) {
  MemoryReader in(bytes.data(), bytes.size());
  try {
    read_container_header(in, h);
  } catch (const FileFailure& f) {
    return f.what();
  }
  return "";
}

TEST(ReadContainerHeader, TakesTheFieldsAndWritesTheWavHeaderBack) {
  HeaderRecord h;
  ASSERT_EQ(refusal_of(container(1, 2, 16, 26), h), "");
  EXPECT_EQ(h.mode, Mode::fast);
  EXPECT_EQ(h.riff_size, 1234567u);
  EXPECT_EQ(h.sample_rate, 48000u);
  EXPECT_EQ(h.data_size, 4000u);
  EXPECT_EQ(h.extra_chunk.size(), 26u);
  // The 26 extra bytes sit at 44 to 69, after the "LIST" name and length at 36 and 40, which puts
  // "data" at 70 and its size at 74. The container holds no "LIST" name: build_wav_header()
  // supplies it.
  const std::vector<uint8_t> wav = build_wav_header(h);
  ASSERT_EQ(wav.size(), 44u + 8 + 26);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "LIST");
  EXPECT_EQ(load_le32(&wav[40]), 26u);
  EXPECT_EQ(std::string(wav.begin() + 70, wav.begin() + 74), "data");
  EXPECT_EQ(load_le32(&wav[74]), 4000u);
}

TEST(ReadContainerHeader, RefusesWhatIsNotOurs) {
  std::vector<uint8_t> other_version = container(0, 2, 16, 0);
  // Overwrites offsets 5 to 10, right behind "ORLEX", which the reader does not compare.
  std::memcpy(&other_version[5], " 9.9.9", 6);
  std::vector<uint8_t> bad_magic = container(0, 2, 16, 0);
  bad_magic[4] = 'Y';
  const std::vector<uint8_t> whole = container(0, 2, 16, 0);
  // The mode, channel, bit and extra length rows each change one field of an accepted header, so
  // the message shows which check refused it. 65536 and 65537 stand on the two sides of the extra
  // chunk limit.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string_view message;
  } cases[] = {
      {"normal mode", whole, ""},
      {"other version text", other_version, ""},
      {"extra chunk of 64 KiB", container(0, 2, 16, 65536), ""},
      {"empty file", {}, msg::kOnlyOrlex},
      {"fifth byte differs", bad_magic, msg::kOnlyOrlex},
      {"magic only", std::vector<uint8_t>(whole.begin(), whole.begin() + 11), msg::kOrlexHeaderCut},
      {"cut before the data size", std::vector<uint8_t>(whole.begin(), whole.end() - 1),
       msg::kOrlexHeaderCut},
      {"cut in the extra chunk", std::vector<uint8_t>(whole.begin(), whole.begin() + 48),
       msg::kOrlexHeaderCut},
      {"mode byte 2", container(2, 2, 16, 0), msg::kOrlexBadMode},
      {"mode byte 255", container(255, 2, 16, 0), msg::kOrlexBadMode},
      {"mono", container(0, 1, 16, 0), msg::kOrlexNotStereo},
      {"no channels", container(0, 0, 16, 0), msg::kOrlexNotStereo},
      {"8 bits", container(0, 2, 8, 0), msg::kOrlexNot16Bit},
      {"extra chunk above 64 KiB", container(0, 2, 16, 65537), msg::kOrlexChunkTooLong},
      {"extra chunk length 0xFFFFFFFF", container(0, 2, 16, 0xFFFFFFFF), msg::kOrlexChunkTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each row, so nothing read in one case carries over to the next.
    HeaderRecord h;
    EXPECT_EQ(refusal_of(c.bytes, h), c.message);
  }
}

}  // namespace
}  // namespace orlex
