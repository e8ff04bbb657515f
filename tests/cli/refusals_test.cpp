// Inputs the format cannot restore byte for byte, refused with the line that names the real reason.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "common/io/status.h"
#include "encoder/encode_file.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;
using test::put16;
using test::put32;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kEncoder = ORLEX_ENCODER;
const std::string kDecoder = ORLEX_DECODER;

void put_tag(std::vector<uint8_t>& v, const char* tag) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(tag[i]));
}

// A WAV image chunk by chunk: "RIFF", size, form, then the chunks given, each a tag
// and a body; data_size overrides the data chunk's size field when set.
struct Chunk {
  const char* tag;
  std::vector<uint8_t> body;
};

std::vector<uint8_t> riff(const char* form, const std::vector<Chunk>& chunks,
                          int64_t data_size = -1) {
  std::vector<uint8_t> w;
  put_tag(w, "RIFF");
  put32(w, 0);
  put_tag(w, form);
  for (const Chunk& c : chunks) {
    put_tag(w, c.tag);
    const bool data = std::string(c.tag) == "data";
    put32(w, data && data_size >= 0 ? static_cast<uint32_t>(data_size)
                                    : static_cast<uint32_t>(c.body.size()));
    w.insert(w.end(), c.body.begin(), c.body.end());
  }
  store_le32(w.data() + 4, static_cast<uint32_t>(std::max<size_t>(w.size() - 8, 1024)));
  return w;
}

std::vector<uint8_t> fmt_body(uint16_t format, uint16_t channels, uint16_t bits,
                              bool extensible_tail = false) {
  std::vector<uint8_t> b;
  put16(b, format);
  put16(b, channels);
  put32(b, 44100);
  put32(b, 44100u * channels * bits / 8);
  put16(b, static_cast<uint16_t>(channels * bits / 8));
  put16(b, bits);
  if (extensible_tail) {  // cbSize 22, valid bits, channel mask, the PCM sub-format GUID
    put16(b, 22);
    put16(b, bits);
    put32(b, channels == 2 ? 3 : 0x3F);
    const uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), std::begin(pcm_guid), std::end(pcm_guid));
  }
  return b;
}

std::vector<uint8_t> samples(size_t bytes) {
  return test::make_pcm(static_cast<uint32_t>(bytes), test::Signal::music);
}

TEST(Refusals, EachWavRefusalNamesTheRealReason) {
  const std::vector<uint8_t> pcm = samples(40000);
  const Chunk fmt{"fmt ", fmt_body(1, 2, 16)};
  const Chunk data{"data", pcm};
  // The line on standard output, and what the line on standard error adds: the words of
  // what was found, and the program that takes the file where there is one.
  const std::string plain = "'orlex encode --plain-header' takes it";
  const struct {
    const char* name;
    std::vector<uint8_t> wav;
    std::string_view line;
    std::vector<std::string> told;
  } cases[] = {
      {"JUNK before the format chunk",
       riff("WAVE", {{"JUNK", std::vector<uint8_t>(28)}, fmt, data}),
       msg::kWavChunkBeforeFormat,
       {"'JUNK' of 28 bytes", plain}},
      {"bext before the format chunk",
       riff("WAVE", {{"bext", std::vector<uint8_t>(16)}, fmt, data}),
       msg::kWavChunkBeforeFormat,
       {"'bext'", plain}},
      {"bext, the one chunk before the data chunk",
       riff("WAVE", {fmt, {"bext", std::vector<uint8_t>(602)}, data}),
       msg::kWavChunkNotList,
       {"'bext' of 602 bytes", "tagged 'LIST'", plain}},
      {"fact, the one chunk before the data chunk",
       riff("WAVE", {fmt, {"fact", std::vector<uint8_t>(4)}, data}),
       msg::kWavChunkNotList,
       {"'fact'", plain}},
      {"extensible, 24 bits",
       riff("WAVE", {{"fmt ", fmt_body(0xFFFE, 2, 24, true)}, data}),
       msg::kWavNot16Bit,
       {"24 bits"}},
      {"extensible, 6 channels",
       riff("WAVE", {{"fmt ", fmt_body(0xFFFE, 6, 16, true)}, data}),
       msg::kWavNotStereo,
       {"6 channels"}},
      {"extensible, 16-bit stereo",
       riff("WAVE", {{"fmt ", fmt_body(0xFFFE, 2, 16, true)}, data}),
       msg::kWavExtensible,
       {"WAVE_FORMAT_EXTENSIBLE", plain}},
      {"32-bit float",
       riff("WAVE", {{"fmt ", fmt_body(3, 2, 32)}, data}),
       msg::kWavNotPcm,
       {"32-bit floating point"}},
      {"streamed, size 0xFFFFFFFF",
       riff("WAVE", {fmt, data}, 0xFFFFFFFF),
       msg::kWavStreamed,
       {"0xFFFFFFFF", plain}},
      {"streamed, size 0",
       riff("WAVE", {fmt, {"data", samples(200000)}}, 0),
       msg::kWavStreamed,
       {"data size is 0", plain}},
      {"RIFF, but not WAVE", riff("AVI ", {fmt, data}), msg::kOnlyWav, {"'AVI '"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "in.wav", c.wav);
    const test::RunResult r = test::run_program(kEncoder, {"in.wav", "out.orlex"}, dir.path());
    EXPECT_EQ(r.output, std::string(c.line) + "\n");
    EXPECT_EQ(r.errors.find("encoder: in.wav: "), 0u) << r.errors;
    for (const std::string& words : c.told)
      EXPECT_NE(r.errors.find(words), std::string::npos) << r.errors;
    if (c.told.size() < 2 || c.told.back() != plain) {
      EXPECT_EQ(r.errors.find(plain), std::string::npos) << r.errors;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"in.wav"});
  }

  // A stream: the size 0xFFFFFFFF is refused at the header, not after the samples.
  signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  const std::vector<uint8_t> streamed = riff("WAVE", {fmt, data}, 0xFFFFFFFF);
  std::thread writer([&] {
    const int fd = open((dir / "pipe.wav").c_str(), O_WRONLY);
    if (fd < 0) return;
    for (size_t at = 0; at < streamed.size();) {
      const ssize_t w = write(fd, streamed.data() + at, streamed.size() - at);
      if (w <= 0) break;
      at += static_cast<size_t>(w);
    }
    close(fd);
  });
  const test::RunResult r = test::run_program(kEncoder, {"pipe.wav", "out.orlex"}, dir.path());
  writer.join();
  EXPECT_EQ(r.output, std::string(msg::kWavStreamed) + "\n");
  EXPECT_EQ(r.status, 1);

  // Size 0 with a few trailing bytes is an empty file with a tail: it round-trips.
  fs::remove(dir / "pipe.wav");
  std::vector<uint8_t> empty = riff("WAVE", {fmt, {"data", {}}});
  empty.resize(empty.size() + 1000, 7);
  write_file(dir / "in.wav", empty);
  ASSERT_EQ(test::run_program(kEncoder, {"in.wav", "x.orlex"}, dir.path()).status, 0);
  ASSERT_EQ(test::run_program(kDecoder, {"x.orlex", "back.wav"}, dir.path()).status, 0);
  EXPECT_TRUE(read_file(dir / "back.wav") == empty);
}

// The block checksums cover the PCM only: a format preamble that the encoder never
// writes ("WAVE", "fmt ", 16, PCM) is damage, refused like the other header faults.
TEST(Refusals, TheDecoderRefusesAFormatPreambleTheEncoderNeverWrites) {
  test::WavSpec spec;
  spec.data_size = 40000;
  const std::vector<uint8_t> wav = test::make_wav(spec);
  MemoryReader in(wav.data(), wav.size());
  MemoryWriter out;
  encode_stream(in, out, Mode::normal, 1);
  const std::vector<uint8_t> orlex = out.bytes;
  // Container offsets: the preamble starts at 16 ("WAVE"), "fmt " at 20, its size
  // at 24, the audio format at 28.
  const struct {
    const char* name;
    size_t at;
    uint8_t flip;
  } cases[] = {
      {"WAVE", 16, 0x01},
      {"WAVE, last byte", 19, 0x20},
      {"fmt ", 20, 0x04},
      {"fmt , the space", 23, 0x01},
      {"format chunk size", 24, 0x02},
      {"format chunk size, high byte", 27, 0x80},
      {"audio format", 28, 0x02},
      {"audio format, high byte", 29, 0x01},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = orlex;
    bad[c.at] ^= c.flip;
    write_file(dir / "in.orlex", bad);
    const test::RunResult r = test::run_program(kDecoder, {"in.orlex", "out.wav"}, dir.path());
    EXPECT_EQ(r.output, std::string(msg::kOrlexNotPcm) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"in.orlex"});
  }
  write_file(dir / "in.orlex", orlex);
  const test::RunResult r = test::run_program(kDecoder, {"in.orlex", "out.wav"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(dir / "out.wav") == wav);
}

}  // namespace
}  // namespace orlex
