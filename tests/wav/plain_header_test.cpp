// The plain header: every 16-bit stereo PCM layout taken with its samples, the chunks it keeps
// moved behind the data, and streams without a data size read block by block to the end.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/format/bytes.h"
#include "common/io/status.h"
#include "encoder/encode_file.h"
#include "tests/support/memory_codec.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using test::put16;
using test::put32;
using test::put_tag;

// A pipe: the size is unknown and reads come in small pieces.
class PipeReader final : public Reader {
 public:
  // Keeps a reference, not a copy, so the vector must outlive the reader. encode_plain meets this
  // because its input outlives the call.
  explicit PipeReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  size_t read_some(uint8_t* dst, size_t size) override {
    // The smallest of three limits: what the caller asks for, what is left, and 70000. As n never
    // exceeds what is left, at_ stays within the vector and the subtraction can't wrap. At the end
    // n is 0, which is also what the caller gets.
    const size_t n = std::min({size, bytes_.size() - at_, size_t{70000}});
    std::memcpy(dst, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

// Encodes with the plain header rule through either reader, everything else being equal, so a
// difference in the output comes from the way in or the thread count. With dropped null, reports
// of dropped chunks are ignored.
std::vector<uint8_t> encode_plain(const std::vector<uint8_t>& wav, bool pipe, uint16_t threads,
                                  std::vector<DroppedChunk>* dropped = nullptr) {
  WavTaking taking;
  taking.rule = WavHeaderRule::plain;
  taking.on_dropped = [&](const DroppedChunk& d) {
    if (dropped) dropped->push_back(d);
  };
  MemoryWriter out;
  if (pipe) {
    PipeReader in(wav);
    encode_stream(in, out, Mode::normal, threads, 0, taking);
  } else {
    MemoryReader in(wav.data(), wav.size());
    encode_stream(in, out, Mode::normal, threads, 0, taking);
  }
  return out.bytes;
}

struct Chunk {
  std::string tag;
  std::vector<uint8_t> body;
};

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The size field holds the body's length without the pad byte: a 29-byte body writes 29 and then
// takes up 30 bytes.
void put_chunk(std::vector<uint8_t>& w, const Chunk& c, bool pad = true) {
  put_tag(w, c.tag.c_str());
  put32(w, static_cast<uint32_t>(c.body.size()));
  w.insert(w.end(), c.body.begin(), c.body.end());
  if (pad && (c.body.size() & 1)) w.push_back(0);
}

// The rates follow from the layout: 2 channels of 16 bits make 4 bytes a pair, and 44100 * 4 =
// 176400 bytes a second.
std::vector<uint8_t> pcm_format(uint16_t format = 1, uint32_t size = 16) {
  std::vector<uint8_t> b;
  put16(b, format);
  put16(b, 2);
  put32(b, 44100);
  put32(b, 176400);
  put16(b, 4);
  put16(b, 16);
  if (size >= 40) {  // WAVE_FORMAT_EXTENSIBLE of PCM, front left and right
    // The 22 counts what follows it: 2 + 4 + 16 bytes. With the 16 bytes above and this field's
    // own 2 that gives 40, so the resize below changes nothing for either size used here.
    put16(b, 22);
    put16(b, 16);
    put32(b, 3);
    const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), std::begin(guid), std::end(guid));
  }
  b.resize(size);
  return b;
}

// A WAV file of the given form and chunks around the data chunk.
std::vector<uint8_t> wav_of(const char* form, const std::vector<Chunk>& before,
                            const std::vector<uint8_t>& pcm, const std::vector<Chunk>& after = {},
                            int64_t data_field = -1, int64_t riff_field = -1) {
  std::vector<uint8_t> w;
  put_tag(w, form);
  // A placeholder, overwritten at offset 4 once the whole length is known.
  put32(w, 0);
  put_tag(w, "WAVE");
  for (const Chunk& c : before) put_chunk(w, c);
  put_tag(w, "data");
  // A negative data_field means the true size. The parameter is 64 bits wide so that both 0 and
  // 0xFFFFFFFF can be asked for as literal field values.
  put32(w, data_field >= 0 ? static_cast<uint32_t>(data_field) : static_cast<uint32_t>(pcm.size()));
  w.insert(w.end(), pcm.begin(), pcm.end());
  if (pcm.size() & 1) w.push_back(0);
  for (const Chunk& c : after) put_chunk(w, c);
  // The RIFF size leaves out its own tag and field but counts pad bytes. With a 16-byte format
  // chunk and 400 bytes of samples the file has 12 + 24 + 8 + 400 = 444 bytes, so the field holds
  // 436.
  store_le32(w.data() + 4, riff_field >= 0 ? static_cast<uint32_t>(riff_field)
                                           : static_cast<uint32_t>(w.size() - 8));
  return w;
}

const Chunk kFormat{"fmt ", pcm_format()};
// The explicit length 18 (8 + 4 + 6) keeps the zero bytes; without it the string would end at the
// first one, after the \x06.
const Chunk kList{"LIST", bytes_of(std::string("INFOINAM\x06\0\0\0Title\0", 18))};

TEST(PlainHeader, AStreamWithoutADataSizeGivesTheBytesOfItsCanonicalFile) {
  // Around each place where the block rule decides: one block, one and a half, the rest
  // that stands alone or joins the last block, and an incomplete last pair.
  for (const uint32_t size :
       {0u, 4u, 1048572u, 1048576u, 1572864u, 1572868u, 2097152u + 6, 3145728u + 524290u}) {
    // For the incomplete pair: 2097152 + 6 leaves 2 bytes over after whole 4-byte pairs, as does
    // 3145728 + 524290.
    const std::vector<uint8_t> pcm = test::make_pcm(size, test::Signal::music, size);
    const std::vector<uint8_t> canonical = wav_of("RIFF", {kFormat}, pcm);
    const std::vector<uint8_t> streamed =
        wav_of("RIFF", {kFormat}, pcm, {}, 0xFFFFFFFF, 0xFFFFFFFF);
    // The reference for all runs below: size known, read from memory, one thread.
    const std::vector<uint8_t> expected = encode_plain(canonical, false, 1);
    // Leaves out sizes 0 and 4, whose files are only 44 and 48 bytes long.
    if (size >= 1024) {
      EXPECT_TRUE(test::encode_image(canonical, Mode::normal, 1) == expected);
    }
    // Some writers leave 0 where the size goes: past 64 KiB the samples follow it.
    const std::vector<uint8_t> zero_sized = wav_of("RIFF", {kFormat}, pcm, {}, 0, 0);
    for (const uint16_t threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, " << threads << " threads");
      EXPECT_TRUE(encode_plain(streamed, true, threads) == expected);
      if (size > 65536) {
        EXPECT_TRUE(encode_plain(zero_sized, true, threads) == expected);
      }
    }
    // The decoded file carries the true sizes, so one comparison covers header and samples.
    EXPECT_TRUE(test::decode_image(expected, 2).wav == canonical);
  }
}

// Past 64 blocks the stream goes through the pipeline in a second run, the bytes read ahead of
// the first run's last block beginning the second's first.
TEST(PlainHeader, AStreamOfManyBlocksIsCutAsItsSizeIs) {
  // 64 whole blocks and a rest of 600000 bytes, more than half a block (524288).
  const uint32_t size = 64 * 1048576 + 600000;
  std::vector<uint8_t> pcm(size);
  // Unsigned arithmetic wraps, and the shift binds tighter than the mask, so each byte is bits 24
  // to 26 of the product, 0 to 7. For i = 1 the product is 0x9E3779B1, its top byte 0x9E, and the
  // value 6.
  for (uint32_t i = 0; i < size; ++i) pcm[i] = static_cast<uint8_t>(i * 2654435761u >> 24 & 7);
  const std::vector<uint8_t> canonical = wav_of("RIFF", {kFormat}, pcm);
  const std::vector<uint8_t> streamed = wav_of("RIFF", {kFormat}, pcm, {}, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_TRUE(encode_plain(streamed, true, 4) == test::encode_image(canonical, Mode::normal, 4));
}

TEST(PlainHeader, EveryLayoutKeepsItsSamplesAndTheChunksAValidFileCanHold) {
  const std::vector<uint8_t> pcm = test::make_pcm(40000, test::Signal::music);
  const Chunk bext{"bext", std::vector<uint8_t>(602, 'b')};
  // Little-endian 0x2710 = 10000, the number of 4-byte pairs in 40000 bytes.
  const Chunk fact{"fact", {0x10, 0x27, 0, 0}};
  const Chunk junk{"JUNK", std::vector<uint8_t>(28)};
  const Chunk cue{"cue ", std::vector<uint8_t>(29, 'c')};  // odd: padded where it is moved
  std::vector<uint8_t> ds64(28);
  // The 64-bit data size sits at offset 8, behind the 64-bit RIFF size, which stays 0 here.
  store_le64(ds64.data() + 8, pcm.size());
  // In the expected files LIST stays ahead of the data, while bext, fact and cue move behind it.
  // An extensible format chunk is reported as dropped, although a 16-byte one takes its place.
  const struct {
    const char* name;
    std::vector<uint8_t> wav;
    std::vector<uint8_t> expected;  // the decoded file
    std::vector<std::string> dropped;
  } cases[] = {
      {"JUNK first (a recorder's reserve)",
       wav_of("RIFF", {junk, kFormat, kList}, pcm),
       wav_of("RIFF", {kFormat, kList}, pcm),
       {"JUNK"}},
      {"bext and LIST (Broadcast WAV)",
       wav_of("RIFF", {kFormat, bext, kList}, pcm),
       wav_of("RIFF", {kFormat, kList}, pcm, {bext}),
       {}},
      {"fact only",
       wav_of("RIFF", {kFormat, fact}, pcm),
       wav_of("RIFF", {kFormat}, pcm, {fact}),
       {}},
      {"extensible",
       wav_of("RIFF", {{"fmt ", pcm_format(0xFFFE, 40)}}, pcm),
       wav_of("RIFF", {kFormat}, pcm),
       {"fmt "}},
      {"RF64 with ds64",
       wav_of("RF64", {{"ds64", ds64}, kFormat, kList}, pcm, {}, 0xFFFFFFFF, 0xFFFFFFFF),
       wav_of("RIFF", {kFormat, kList}, pcm),
       {"ds64"}},
      {"odd cue chunk before and a chunk after the data",
       wav_of("RIFF", {kFormat, cue}, pcm, {{"id3 ", bytes_of("tags")}}),
       wav_of("RIFF", {kFormat}, pcm, {cue, {"id3 ", bytes_of("tags")}}),
       {}},
      {"a file under 1 KiB",
       wav_of("RIFF", {kFormat}, std::vector<uint8_t>(pcm.begin(), pcm.begin() + 400)),
       wav_of("RIFF", {kFormat}, std::vector<uint8_t>(pcm.begin(), pcm.begin() + 400)),
       {}},
      {"odd data without its pad byte",
       [&] {
         // With 4001 bytes of samples and no chunk after them, the last byte is the pad, so
         // pop_back removes just that. The RIFF size still counts it. The expected file has the
         // pad again, since fact now follows the data.
         std::vector<uint8_t> w =
             wav_of("RIFF", {kFormat, fact}, std::vector<uint8_t>(pcm.begin(), pcm.begin() + 4001));
         w.pop_back();
         return w;
       }(),
       wav_of("RIFF", {kFormat}, std::vector<uint8_t>(pcm.begin(), pcm.begin() + 4001), {fact}),
       {}},
  };
  for (const auto& c : cases) {
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (pipe ? ", from a pipe" : ", from memory"));
      // Fresh for each run, so tags from the memory run don't add to those of the pipe run.
      std::vector<DroppedChunk> dropped;
      const std::vector<uint8_t> orlex = encode_plain(c.wav, pipe, 2, &dropped);
      EXPECT_TRUE(test::decode_image(orlex, 2).wav == c.expected);
      std::vector<std::string> tags;
      for (const DroppedChunk& d : dropped) tags.push_back(d.tag);
      // Compares order as well as content.
      EXPECT_EQ(tags, c.dropped);
    }
  }
}

TEST(PlainHeader, DataOf4GiBOrMoreIsRefusedNotCut) {
  std::vector<uint8_t> ds64(28);
  // One more than a 32-bit size field can hold; the shift needs the 64-bit type.
  store_le64(ds64.data() + 8, uint64_t{1} << 32);
  // Only 4000 bytes of samples are present: the size declared in ds64 has to bring the refusal.
  const std::vector<uint8_t> rf64 =
      wav_of("RF64", {{"ds64", ds64}, kFormat}, std::vector<uint8_t>(4000), {}, 0xFFFFFFFF);
  try {
    encode_plain(rf64, false, 1);
    // Reached only if nothing was thrown; without it an accepted file would pass the test.
    ADD_FAILURE() << "accepted";
  } catch (const FileFailure& f) {
    EXPECT_EQ(f.status(), ORLEX_WAV_TOO_LARGE);
    // The full 64-bit number must appear in the message; cut to 32 bits it would read 0.
    EXPECT_NE(f.detail().found.find("4294967296 bytes"), std::string::npos);
  }
}

}  // namespace
}  // namespace orlex
