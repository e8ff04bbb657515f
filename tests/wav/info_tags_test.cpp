// What orlex info shows of a WAV file's metadata and audio: the INFO tags of its LIST chunk, and
// a digest of its samples that neither the mode, the level nor the header changes.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "common/format/bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

const std::string kTool = ORLEX_TOOL;

void put_info(std::vector<uint8_t>& list, const char* id, const std::string& text) {
  test::put_tag(list, id);
  test::put32(list, static_cast<uint32_t>(text.size()));
  list.insert(list.end(), text.begin(), text.end());
  if (text.size() & 1) list.push_back(0);
}

// A canonical WAV file of `pcm`, with `before` (whole chunks) between its format and data chunk.
std::vector<uint8_t> wav_with(const std::vector<uint8_t>& pcm, const std::vector<uint8_t>& before,
                              const std::vector<uint8_t>& first = {}) {
  std::vector<uint8_t> w;
  test::put_tag(w, "RIFF");
  test::put32(w, 0);
  test::put_tag(w, "WAVE");
  w.insert(w.end(), first.begin(), first.end());
  test::put_tag(w, "fmt ");
  test::put32(w, 16);
  test::put16(w, 1);
  test::put16(w, 2);
  test::put32(w, 44100);
  test::put32(w, 176400);
  test::put16(w, 4);
  test::put16(w, 16);
  w.insert(w.end(), before.begin(), before.end());
  test::put_tag(w, "data");
  test::put32(w, static_cast<uint32_t>(pcm.size()));
  w.insert(w.end(), pcm.begin(), pcm.end());
  store_le32(w.data() + 4, static_cast<uint32_t>(w.size() - 8));
  return w;
}

// One field of `orlex info --json` (its text after the name), "" when absent.
std::string json_field(const std::string& json, const std::string& name) {
  const size_t at = json.find("\"" + name + "\": ");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 4;
  return json.substr(from, json.find_first_of(",\n}", from + 1) - from);
}

std::string info_of(const test::TempDir& dir, const std::vector<uint8_t>& wav,
                    const std::vector<std::string>& options) {
  test::write_file(dir / "in.wav", wav);
  std::vector<std::string> args = {"encode", "-q", "-f", "in.wav", "-o", "out.orlex"};
  args.insert(args.end(), options.begin(), options.end());
  const test::RunResult e = test::run_program(kTool, args, dir.path());
  EXPECT_EQ(e.status, 0) << e.errors;
  const test::RunResult i = test::run_program(kTool, {"info", "--json", "out.orlex"}, dir.path());
  EXPECT_EQ(i.status, 0) << i.errors;
  return i.output;
}

TEST(InfoTags, TheSixTagsOfAnInfoListAreShownAsStored) {
  std::vector<uint8_t> list;
  test::put_tag(list, "INFO");
  put_info(list, "INAM", std::string("Song \"One\"\0", 11));  // a NUL ends the text
  put_info(list, "IART", "Artist");
  put_info(list, "IPRD", "Album");
  put_info(list, "ICRD", "2024-02-14");
  put_info(list, "ICMT", "odd");                  // padded
  put_info(list, "IGNR", "Rock");                 // a tag info does not show
  put_info(list, "ISFT", std::string(300, 's'));  // longer than the 255 bytes kept
  test::put_tag(list, "IKEY");
  test::put32(list, 1000);  // runs past the chunk: the walk stops there
  std::vector<uint8_t> chunk;
  test::put_tag(chunk, "LIST");
  test::put32(chunk, static_cast<uint32_t>(list.size()));
  chunk.insert(chunk.end(), list.begin(), list.end());
  test::TempDir dir;
  const std::string json =
      info_of(dir, wav_with(test::make_pcm(8000, test::Signal::music), chunk), {});
  EXPECT_NE(json.find("\"tags\": {\"title\": \"Song \\\"One\\\"\", \"artist\": \"Artist\", "
                      "\"album\": \"Album\", \"date\": \"2024-02-14\", \"comment\": \"odd\", "
                      "\"software\": \"" +
                      std::string(255, 's') + "\"}"),
            std::string::npos)
      << json;
  const test::RunResult text = test::run_program(kTool, {"info", "out.orlex"}, dir.path());
  EXPECT_NE(text.output.find("\n  artist         Artist\n"), std::string::npos) << text.output;
  // No LIST of INFO: no tags.
  EXPECT_NE(info_of(dir, wav_with(test::make_pcm(8000, test::Signal::music), {}), {})
                .find("\"tags\": {}"),
            std::string::npos);
}

TEST(InfoTags, TheAudioDigestFollowsTheSamplesAlone) {
  const std::vector<uint8_t> pcm = test::make_pcm(3000000, test::Signal::music);  // 3 blocks
  std::vector<uint8_t> junk;  // a JUNK chunk first: taken with a plain header
  test::put_tag(junk, "JUNK");
  test::put32(junk, 28);
  junk.resize(junk.size() + 28);
  test::TempDir dir;
  const std::string digest = json_field(info_of(dir, wav_with(pcm, {}), {}), "audio_digest");
  ASSERT_EQ(digest.size(), 18u) << digest;  // 16 hex digits, quoted
  const struct {
    const char* name;
    std::vector<uint8_t> wav;
    std::vector<std::string> options;
  } same[] = {
      {"fast", wav_with(pcm, {}), {"--fast"}},
      {"best level", wav_with(pcm, {}), {"--best"}},
      {"a plain header", wav_with(pcm, {}, junk), {"--plain-header"}},
  };
  for (const auto& c : same) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_field(info_of(dir, c.wav, c.options), "audio_digest"), digest);
  }
  std::vector<uint8_t> changed = pcm;
  changed[2500000] ^= 1;  // one sample of the last block
  EXPECT_NE(json_field(info_of(dir, wav_with(changed, {}), {}), "audio_digest"), digest);
  // A file cut short has no digest.
  std::vector<uint8_t> orlex = test::read_file(dir / "out.orlex");
  orlex.resize(orlex.size() / 2);
  test::write_file(dir / "cut.orlex", orlex);
  const test::RunResult cut = test::run_program(kTool, {"info", "--json", "cut.orlex"}, dir.path());
  EXPECT_EQ(json_field(cut.output, "audio_digest"), "null");
}

}  // namespace
}  // namespace orlex
