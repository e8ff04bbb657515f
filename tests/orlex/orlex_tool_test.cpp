// The orlex program as a user runs it: test, info, encode and decode, their lines, statuses and
// files, checked against the encoder and decoder programs.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "include/orlex/orlex.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

namespace fs = std::filesystem;
using test::make_wav;
using test::read_file;
using test::RunResult;
using test::TempDir;
using test::write_file;

// Runs the orlex program in fresh folders and compares its printed lines, exit statuses and files
// with exact expectations. Most tests build WAV images in memory, write them out, run orlex
// through orlex_in, and hold the result against what the separate encoder and decoder programs
// make of the same input. FourBlocks supplies a four-block encoding with known record offsets, so
// a test can damage or cut a chosen block and know which block numbers and times must be named.
// Steps within a test often build on files left by earlier steps, so their order matters.
const std::string kTool = ORLEX_TOOL;
const std::string kEncoder = ORLEX_ENCODER;
const std::string kDecoder = ORLEX_DECODER;

constexpr uint32_t kBlock = 1u << 20;  // PCM bytes of a block

// The seed lets two files of one size hold different PCM, so a test can tell whose bytes ended up
// in an output.
std::vector<uint8_t> wav_of(uint32_t data_size, uint32_t seed = 1) {
  test::WavSpec s;
  s.data_size = data_size;
  s.seed = seed;
  return make_wav(s);
}

// A final newline adds no empty last line, and an empty text gives an empty list, so at(0) on the
// result throws when the program printed nothing.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Runs orlex in `cwd`, capturing both output streams; standard input from `stdin_path` when
// given, else from /dev/null.
RunResult orlex_in(const std::string& cwd, const std::vector<std::string>& args,
                   const std::string& stdin_path = "/dev/null") {
  return test::run_program(kTool, args, cwd, [stdin_path] {
    const int fd = open(stdin_path.c_str(), O_RDONLY);
    if (fd >= 0) dup2(fd, STDIN_FILENO);
  });
}

// What the encoder program makes of `wav`, in normal or fast mode.
std::vector<uint8_t> program_encoding(const TempDir& dir, const std::string& wav, bool fast) {
  // Every call writes the same reference.orlex in the test's folder, so the bytes are read back at
  // once, before the next call takes their place. The file stays behind and shows up in later
  // folder listings.
  std::vector<std::string> args = {dir / wav, dir / "reference.orlex", "-y", "-mt=3"};
  if (fast) args.push_back("-fast");
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so compiles
  // only in a function returning void.
  EXPECT_EQ(test::run_program(kEncoder, args).status, 0);
  return read_file(dir / "reference.orlex");
}

std::vector<uint8_t> program_decoding(const TempDir& dir, const std::string& orlex) {
  EXPECT_EQ(test::run_program(kDecoder, {dir / orlex, dir / "reference.wav", "-y"}).status, 0);
  return read_file(dir / "reference.wav");
}

// Where each record starts in an .orlex image without an extra chunk: its length field counts
// the whole record.
std::vector<size_t> record_starts(const std::vector<uint8_t>& orlex) {
  std::vector<size_t> starts;
  // The first record begins at byte 52, right after the headers. The walk hops from length field
  // to length field and stops when fewer than four bytes remain to hold one.
  for (size_t at = 52; at + 4 <= orlex.size();) {
    starts.push_back(at);
    // Little-endian: the bytes 10 27 00 00 (hex) give 10000, so a record at 52 puts the next one
    // at 10052. The top byte is cast first because a shift by 24 in plain int would overflow from
    // 0x80 on.
    const uint32_t length = orlex[at] | orlex[at + 1] << 8 | orlex[at + 2] << 16 |
                            static_cast<uint32_t>(orlex[at + 3]) << 24;
    at += length;
  }
  return starts;
}

// The last block is 4000 bytes short of full, so its end time differs from that of a whole block:
// 4190304 bytes at 176400 bytes a second are 23.75 s, shown as 0:23.8.
constexpr uint32_t kPcmOfFourBlocks = 4 * kBlock - 4000;

// Four blocks of music, encoded by the encoder program, in a fresh folder.
struct FourBlocks {
  // Members are built in this order: the folder and the WAV bytes exist before the constructor
  // body writes music.wav, encodes it and finds the records. The offsets in records hold for orlex
  // and for any copy of the same length layout, such as the images damaged() returns.
  TempDir dir;
  std::vector<uint8_t> wav = wav_of(kPcmOfFourBlocks);
  std::vector<uint8_t> orlex;
  std::vector<size_t> records;
  FourBlocks() {
    write_file(dir / "music.wav", wav);
    orlex = program_encoding(dir, "music.wav", false);
    records = record_starts(orlex);
  }
  // The image with one byte in the middle of each listed record's payload changed.
  std::vector<uint8_t> damaged(std::initializer_list<int> blocks) const {
    std::vector<uint8_t> image = orlex;
    // A block listed twice would come out intact, since the second XOR undoes the first. Each
    // number must be below records.size().
    for (int b : blocks) {
      // A record ends where the next one starts, and the last one at the end of the image.
      const size_t end = b + 1 < static_cast<int>(records.size()) ? records[b + 1] : image.size();
      // Midway between byte 16 of the record and its end: a record from 52 to 1052 is changed at
      // (52 + 16 + 1052) / 2 = 560. The length field stays as it was, so the records after it can
      // still be found and only this block is bad. XOR with a nonzero value changes the byte
      // whatever it held.
      image[(records[b] + 16 + end) / 2] ^= 0x5A;
    }
    return image;
  }
};

// ---- orlex test ----

TEST(OrlexTestCommand, OneLineAFileAndStatusOneForAnyBadFile) {
  FourBlocks f;
  ASSERT_EQ(f.records.size(), 4u);
  // Times follow from 1048576 bytes a block at 176400 bytes a second, with the start rounded down
  // and the end rounded up to a tenth: block 2 runs from 11.89 to 17.83 s and shows as 11.8 to
  // 17.9. The cut images end halfway through record 2 and exactly where record 1 starts; blocks
  // with no bytes left must still be listed as damaged. The 30-byte image ends before the first
  // record offset, 52.
  const struct {
    std::string name;
    std::vector<uint8_t> image;
    std::string line;  // after "NAME: "
  } cases[] = {
      {"intact.orlex", f.orlex, "ok"},
      {"one.orlex", f.damaged({2}), "damaged blocks 2 (0:11.8\u20130:17.9)"},
      {"two.orlex", f.damaged({0, 2}),
       "damaged blocks 0 (0:00.0\u20130:06.0), 2 (0:11.8\u20130:17.9)"},
      {"cut.orlex",
       {f.orlex.begin(), f.orlex.begin() + (f.records[2] + f.records[3]) / 2},
       "damaged blocks 2 (0:11.8\u20130:17.9), 3 (0:17.8\u20130:23.8)"},
      {"cut_at_record.orlex",
       {f.orlex.begin(), f.orlex.begin() + f.records[1]},
       "damaged blocks 1 (0:05.9\u20130:11.9), 2 (0:11.8\u20130:17.9), 3 (0:17.8\u20130:23.8)"},
      {"header_only.orlex",
       {f.orlex.begin(), f.orlex.begin() + 30},
       "error: The ORLEX header is cut short!"},
      {"music.wav", f.wav, "error: Only ORLEX file type is supported for input!"},
  };
  std::vector<std::string> args = {"test"}, expected;
  for (const auto& c : cases) {
    // FourBlocks has already written music.wav with these same bytes.
    if (c.name != "music.wav") write_file(f.dir / c.name, c.image);
    args.push_back(c.name);
    expected.push_back(c.name + ": " + c.line);
    // Alone: the line, and status 0 only when intact.
    const RunResult alone = orlex_in(f.dir.path(), {"test", c.name});
    // The expected line was pushed just above, so the single run and the later run over all files
    // are held to the same text.
    EXPECT_EQ(lines_of(alone.output), std::vector<std::string>{expected.back()}) << c.name;
    EXPECT_EQ(alone.status, c.line == "ok" ? 0 : 1) << c.name;
    EXPECT_EQ(alone.errors, "") << c.name;
  }
  // Added after the loop, so the missing file is met only in the combined run, as its last name.
  // Its error belongs to the results on standard output, like every other line of this command.
  args.push_back("missing.orlex");
  expected.push_back("missing.orlex: error: ORLEX file could not read!");
  // Listed only now, when all the inputs are written, so that any difference afterwards comes from
  // the run itself.
  const auto before = test::list_names(f.dir.path());
  const RunResult all = orlex_in(f.dir.path(), args);
  EXPECT_EQ(lines_of(all.output), expected);
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(test::list_names(f.dir.path()), before);  // nothing written
}

TEST(OrlexTestCommand, NamesTheBlocksTheDecoderReportsAndReadsStandardInput) {
  FourBlocks f;
  write_file(f.dir / "bad.orlex", f.damaged({0, 2}));
  // The decoder program names the same blocks ("frame N").
  const RunResult decoder =
      test::run_program(kDecoder, {f.dir / "bad.orlex", f.dir / "bad.wav", "-mt=4"});
  // Only the text before the first '!' is kept, so whatever the decoder adds after it on the line
  // does not matter here.
  std::vector<std::string> frames;
  for (const std::string& line : lines_of(decoder.output))
    frames.push_back(line.substr(0, line.find('!')));
  std::sort(frames.begin(), frames.end());  // told from worker threads, in any order
  EXPECT_EQ(frames, (std::vector<std::string>{"The decoded file has a corruption in the frame 0",
                                              "The decoded file has a corruption in the frame 2"}));
  // The damaged blocks are the same two the decoder was just given, so both programs are checked
  // against one image.
  const RunResult from_stdin =
      orlex_in(f.dir.path(), {"test", "-j", "2", "-"}, f.dir / "bad.orlex");
  // Standard input redirected from a file is read as the file is, its times included.
  EXPECT_EQ(from_stdin.output,
            "-: damaged blocks 0 (0:00.0\u20130:06.0), 2 (0:11.8\u20130:17.9)\n");
  EXPECT_EQ(from_stdin.status, 1);
  write_file(f.dir / "good.orlex", f.orlex);
  EXPECT_EQ(orlex_in(f.dir.path(), {"test", "-"}, f.dir / "good.orlex").output, "-: ok\n");
}

// ---- orlex info ----

TEST(OrlexInfoCommand, TextAndJsonOfIntactCutAndDamagedFiles) {
  FourBlocks f;
  // Cut exactly where record 3 starts: three whole records remain, which gives "3 present" and "1
  // of 4 blocks missing" below.
  write_file(f.dir / "cut.orlex", {f.orlex.begin(), f.orlex.begin() + f.records[3]});
  std::vector<uint8_t> bad_length = f.orlex;
  // Offset 3 is the top byte of the little-endian length, so the length becomes at least
  // 0x7F000000, over two billion bytes. Block 1 cannot be stepped over, which leaves one block
  // present and the damage at block 1.
  bad_length[f.records[1] + 3] = 0x7F;  // a record length far past the end
  write_file(f.dir / "bad_length.orlex", bad_length);
  write_file(f.dir / "music.orlex", f.orlex);

  const RunResult text = orlex_in(f.dir.path(), {"info", "music.orlex", "cut.orlex"});
  // A file cut short is described, not counted as a failure: the status stays 0 although cut.orlex
  // lacks a block.
  EXPECT_EQ(text.status, 0);
  const std::vector<std::string> lines = lines_of(text.output);
  // Compares whole lines, so the indent and the column padding are part of what is checked.
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_EQ(lines.at(0), "music.orlex");
  EXPECT_TRUE(has("  mode           normal"));
  EXPECT_TRUE(has("  format         2 channels, 44100 Hz, 16 bits"));
  EXPECT_TRUE(has("  data size      " + std::to_string(kPcmOfFourBlocks) + " bytes of PCM"));
  EXPECT_TRUE(has("  blocks         4 (4 present)"));
  EXPECT_TRUE(has("  file size      " + std::to_string(f.orlex.size()) + " bytes (" + [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%.1f", 100.0 * f.orlex.size() / kPcmOfFourBlocks);
    return std::string(b);
  }() + " % of the PCM)"));
  EXPECT_TRUE(has("cut.orlex"));
  EXPECT_TRUE(has("  blocks         4 (3 present)"));
  EXPECT_TRUE(has("  state          cut short: 1 of 4 blocks missing"));

  const RunResult json =
      orlex_in(f.dir.path(), {"info", "--json", "music.orlex", "bad_length.orlex", "none.orlex"});
  EXPECT_EQ(json.status, 1);  // none.orlex cannot be read
  EXPECT_EQ(json.errors, "orlex: none.orlex: ORLEX file could not read!\n");
  for (const std::string& field :
       {std::string("\"path\": \"music.orlex\""), std::string("\"mode\": \"normal\""),
        std::string("\"blocks\": 4"),
        std::string("\"file_size\": ") + std::to_string(f.orlex.size()),
        std::string("\"damaged_length\": true"), std::string("\"damaged_at_block\": 1"),
        std::string("\"error\": \"ORLEX file could not read!\"")})
    EXPECT_NE(json.output.find(field), std::string::npos) << field;
  // It is one JSON document a script can load.
  if (access("/usr/bin/python3", X_OK) == 0) {
    // Python prints the number of entries and the present blocks of the second one. "3 1" means
    // that the unreadable none.orlex still has an entry, and that bad_length.orlex counts only the
    // block before its broken length.
    write_file(f.dir / "info.json", {json.output.begin(), json.output.end()});
    const RunResult parsed = test::run_program(
        "/usr/bin/python3",
        {"-c",
         "import json,sys; d=json.load(open(sys.argv[1])); print(len(d), d[1]['blocks_present'])",
         f.dir / "info.json"});
    EXPECT_EQ(parsed.output, "3 1\n");
  }
}

// ---- orlex encode and decode ----

// Several inputs of one run: every output beside its input, byte for byte the programs' output.
TEST(OrlexConvert, SeveralFilesGiveTheProgramsBytes) {
  TempDir dir;
  // Less than a block, one block and a tail of 777 bytes, and exactly two blocks. As 777 = 194 * 4
  // + 1, the second file also ends one byte past a whole sample pair.
  const std::vector<uint32_t> sizes = {5000, kBlock + 777, 2 * kBlock};
  std::vector<std::string> encode = {"encode", "-q"}, fast = {"encode", "--fast", "-o"};
  for (size_t k = 0; k < sizes.size(); ++k)
    write_file(dir / ("in" + std::to_string(k) + ".wav"), wav_of(sizes[k], 7 + k));
  for (size_t k = 0; k < sizes.size(); ++k) encode.push_back("in" + std::to_string(k) + ".wav");
  const RunResult enc = orlex_in(dir.path(), encode);
  // Fatal, because every step below reads the files this run makes.
  ASSERT_EQ(enc.status, 0) << enc.errors;
  EXPECT_EQ(enc.output + enc.errors, "");
  for (size_t k = 0; k < sizes.size(); ++k) {
    const std::string stem = "in" + std::to_string(k);
    EXPECT_EQ(read_file(dir / (stem + ".orlex")), program_encoding(dir, stem + ".wav", false));
  }
  ASSERT_EQ(orlex_in(dir.path(), {"encode", "--fast", "-o", "fast.orlex", "in1.wav"}).status, 0);
  EXPECT_EQ(read_file(dir / "fast.orlex"), program_encoding(dir, "in1.wav", true));

  // The best level: smaller or equal, readable, the same PCM.
  ASSERT_EQ(orlex_in(dir.path(), {"encode", "--best", "-o", "best.orlex", "in2.wav"}).status, 0);
  // in2.orlex comes from the first run at the default level, so both sizes are for the same input.
  EXPECT_LE(read_file(dir / "best.orlex").size(), read_file(dir / "in2.orlex").size());
  EXPECT_EQ(orlex_in(dir.path(), {"test", "best.orlex"}).output, "best.orlex: ok\n");
  EXPECT_EQ(program_decoding(dir, "best.orlex"), read_file(dir / "in2.wav"));

  // A folder of its own, because the original in0.wav to in2.wav still stand beside the .orlex
  // files and are needed for the comparison.
  fs::create_directory(dir / "back");
  const RunResult dec =
      orlex_in(dir.path(), {"decode", "-d", "back", "-j1", "in0.orlex", "in1.orlex", "in2.orlex"});
  ASSERT_EQ(dec.status, 0) << dec.errors;
  for (size_t k = 0; k < sizes.size(); ++k) {
    const std::string stem = "in" + std::to_string(k);
    EXPECT_EQ(read_file(dir / ("back/" + stem + ".wav")), read_file(dir / (stem + ".wav")));
    EXPECT_EQ(read_file(dir / ("back/" + stem + ".wav")), program_decoding(dir, stem + ".orlex"));
  }
}

// -o, -d and -r: where each output goes.
TEST(OrlexConvert, OutputPlacesOfOptionAndFolders) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree" / "a" / "b");
  const std::vector<uint8_t> wav = wav_of(8000);
  // All six names get the same WAV bytes, so the extension alone makes the difference: notes.txt
  // must be passed over, one.WAV must be taken despite its capitals, and song.orlex is picked for
  // decoding but refused for its content.
  for (const char* name : {"tree/top.wav", "tree/a/one.WAV", "tree/a/b/two.wav", "tree/a/notes.txt",
                           "tree/a/b/song.orlex", "single.wav"})
    write_file(dir / name, wav);
  // The cases share one folder and run in order: the decode of tree needs the .orlex files that
  // the plain "encode -r tree" left there. With -d, the path below the named folder is kept and
  // the folder's own name dropped, so tree/a/one.WAV goes to out2/a/one.orlex. Rows that expect
  // success leave out the last two fields and get status 0 and no errors.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> made;  // files that must then exist
    int status = 0;
    std::string errors = "";
  } cases[] = {
      {{"encode", "-o", "named.orlex", "single.wav"}, {"named.orlex"}},
      {{"encode", "-d", "out1", "single.wav", "tree/top.wav"},
       {"out1/single.orlex", "out1/top.orlex"}},
      {{"encode", "-r", "tree"}, {"tree/top.orlex", "tree/a/one.orlex", "tree/a/b/two.orlex"}},
      {{"encode", "-r", "-d", "out2", "tree"},
       {"out2/top.orlex", "out2/a/one.orlex", "out2/a/b/two.orlex"}},
      // tree/a/b/song.orlex is no .orlex file: named, and the rest go on.
      {{"decode", "-r", "-d", "out3", "tree"},
       {"out3/top.wav", "out3/a/one.wav", "out3/a/b/two.wav"},
       1,
       "orlex: tree/a/b/song.orlex: Only ORLEX file type is supported for input!\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = orlex_in(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.errors, c.errors) << c.args.back();
    for (const std::string& made : c.made) EXPECT_TRUE(fs::exists(dir.path() / made)) << made;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out2" / "a" / "notes.orlex"));
  EXPECT_EQ(read_file(dir / "out3/a/b/two.wav"), wav);
  EXPECT_FALSE(fs::exists(dir.path() / "out3" / "a" / "b" / "song.wav"));
}

TEST(OrlexConvert, StandardInputAndOutput) {
  TempDir dir;
  // One full block and a tail of 4321 bytes, so more than one block passes through the pipe.
  write_file(dir / "in.wav", wav_of(kBlock + 4321, 3));
  const std::vector<uint8_t> reference = program_encoding(dir, "in.wav", false);
  // With "-" as input and no -o, the result goes to standard output.
  const RunResult to_stdout = orlex_in(dir.path(), {"encode", "-"}, dir / "in.wav");
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.errors;
  // The captured output is a std::string, which holds zero bytes and any others, so binary data
  // can be compared in full.
  EXPECT_EQ(std::vector<uint8_t>(to_stdout.output.begin(), to_stdout.output.end()), reference);
  EXPECT_EQ(orlex_in(dir.path(), {"encode", "-o", "piped.orlex", "-"}, dir / "in.wav").status, 0);
  EXPECT_EQ(read_file(dir / "piped.orlex"), reference);
  const RunResult decoded = orlex_in(dir.path(), {"decode", "-o", "-", "piped.orlex"});
  EXPECT_EQ(std::vector<uint8_t>(decoded.output.begin(), decoded.output.end()),
            read_file(dir / "in.wav"));
  const RunResult piped_both = orlex_in(dir.path(), {"decode", "-"}, dir / "piped.orlex");
  EXPECT_EQ(piped_both.output, decoded.output);
  // A WAV that is no WAV on standard input: the failure is named, nothing else goes out.
  const RunResult refused = orlex_in(dir.path(), {"decode", "-"}, dir / "in.wav");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(refused.errors, "orlex: -: Only ORLEX file type is supported for input!\n");
}

// What stands at the output path: -f replaces an existing output; the input itself and a file of
// the input's kind are never replaced.
TEST(OrlexConvert, ExistingOutputsAndRefusals) {
  TempDir dir;
  const std::vector<uint8_t> wav = wav_of(6000), other = wav_of(6000, 9);
  write_file(dir / "a.wav", wav);
  write_file(dir / "b.wav", other);
  ASSERT_EQ(orlex_in(dir.path(), {"encode", "a.wav"}).status, 0);
  // Kept for the end of the test, to show that no later run changed a.orlex.
  const std::vector<uint8_t> a_orlex = read_file(dir / "a.orlex");
  write_file(dir / "stale.orlex", {'o', 'l', 'd'});
  // A second name for the same file: comparing paths would not show that a_link.wav is the input
  // a.wav.
  fs::create_hard_link(dir.path() / "a.wav", dir.path() / "a_link.wav");
  // Order matters. stale.orlex must refuse b.wav before the last row replaces it with -f, and
  // stale2.orlex is made by one row for the next. It holds WAV data despite its name, and a.wav is
  // likewise no ORLEX input, yet those decodes name the output: the refusal to replace comes
  // before any complaint about the input's type.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string errors;
  } cases[] = {
      {{"encode", "a.wav"}, 1, "orlex: a.wav: the output a.orlex exists (-f replaces it)\n"},
      {{"encode", "-o", "stale.orlex", "b.wav"},
       1,
       "orlex: b.wav: the output stale.orlex exists (-f replaces it)\n"},
      {{"encode", "-f", "-o", "a.wav", "a.wav"},
       1,
       "orlex: a.wav: The output is the input file: not replaced!\n"},
      {{"decode", "-f", "-o", "a_link.wav", "a.wav"},
       1,
       "orlex: a.wav: The output is the input file: not replaced!\n"},
      {{"encode", "-f", "-o", "b.wav", "a.wav"},
       1,
       "orlex: a.wav: The output is a WAV file: not replaced!\n"},
      {{"decode", "-f", "-o", "stale2.orlex", "a.orlex"}, 0, ""},
      {{"decode", "-f", "-o", "a.orlex", "stale2.orlex"},
       1,
       "orlex: stale2.orlex: The output is an ORLEX file: not replaced!\n"},
      {{"encode", "-f", "-o", "stale.orlex", "b.wav"}, 0, ""},
  };
  for (const auto& c : cases) {
    const RunResult r = orlex_in(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.errors, c.errors) << c.args.back();
  }
  // Two inputs of one name from two folders: the second never replaces the first's output,
  // -f or not.
  fs::create_directory(dir.path() / "other");
  write_file(dir / "other/a.wav", other);
  // Both inputs map to out/a.orlex. The folder does not exist before the run, so -d has to create
  // it, and the file found there can only have been written by this run.
  const RunResult twice =
      orlex_in(dir.path(), {"encode", "-f", "-d", "out", "a.wav", "other/a.wav"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.errors,
            "orlex: other/a.wav: the output out/a.orlex was written by another input\n");
  // The two a.wav files differ in content, so equality with a_orlex proves that the first input's
  // output stayed.
  EXPECT_EQ(read_file(dir / "out/a.orlex"), a_orlex);
  EXPECT_EQ(read_file(dir / "a.wav"), wav);
  EXPECT_EQ(read_file(dir / "b.wav"), other);
  EXPECT_EQ(read_file(dir / "a.orlex"), a_orlex);
  // The last row's -f did replace the old three bytes, with a full encoding of b.wav.
  EXPECT_EQ(read_file(dir / "stale.orlex"), program_encoding(dir, "b.wav", false));
}

TEST(OrlexConvert, VerifyAndDeleteInputOnlyAfterAVerifiedSuccess) {
  TempDir dir;
  const std::vector<uint8_t> wav = wav_of(kBlock + 99);
  write_file(dir / "keep.wav", wav);
  write_file(dir / "gone.wav", wav);
  RunResult r = orlex_in(dir.path(), {"encode", "--verify", "keep.wav"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(fs::exists(dir.path() / "keep.wav"));
  r = orlex_in(dir.path(), {"encode", "--delete-input", "gone.wav"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_FALSE(fs::exists(dir.path() / "gone.wav"));
  // Both inputs had the same bytes, so deleting the input must make no difference to the output.
  EXPECT_EQ(read_file(dir / "gone.orlex"), read_file(dir / "keep.orlex"));
  // No -f is needed to bring gone.wav back, since the encode before removed it.
  r = orlex_in(dir.path(), {"decode", "--delete-input", "gone.orlex"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_FALSE(fs::exists(dir.path() / "gone.orlex"));
  EXPECT_EQ(read_file(dir / "gone.wav"), wav);

  // A damaged input never counts as done; by default it leaves no output, with -F one in full.
  FourBlocks f;
  write_file(f.dir / "bad.orlex", f.damaged({1}));
  r = orlex_in(f.dir.path(), {"decode", "--delete-input", "bad.orlex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "orlex: bad.orlex: damaged blocks 1, no output written (-F writes it)\n");
  EXPECT_TRUE(fs::exists(f.dir.path() / "bad.orlex"));
  EXPECT_FALSE(fs::exists(f.dir.path() / "bad.wav"));
  // Runs without -f, which works only because the refused decode above left no bad.wav. Even with
  // the output written, the status stays 1 and the input stays.
  r = orlex_in(f.dir.path(), {"decode", "-F", "--delete-input", "bad.orlex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "orlex: bad.orlex: damaged blocks 1\n");
  EXPECT_TRUE(fs::exists(f.dir.path() / "bad.orlex"));
  // Full length: the damaged block still takes up its place in the output, so the audio after it
  // keeps its position.
  EXPECT_EQ(read_file(f.dir / "bad.wav").size(), f.wav.size());
}

TEST(OrlexConvert, KeepsPermissionBitsAndModificationTime) {
  TempDir dir;
  write_file(dir / "a.wav", wav_of(5000));
  // Set by chmod after the file exists, so the umask has no say in the bits the outputs must copy.
  ASSERT_EQ(chmod((dir / "a.wav").c_str(), 0640), 0);
  // Access time first, then modification time. The two differ, so an output given the wrong one is
  // noticed.
  const struct timespec times[2] = {{1500000000, 0}, {1600000000, 123456789}};
  // Comes after the writing, which would set the modification time anew.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.wav").c_str(), times, 0), 0);
  ASSERT_EQ(orlex_in(dir.path(), {"encode", "a.wav"}).status, 0);
  // Decodes the a.orlex just made, so b.wav has the mode and time only if both directions carry
  // them over.
  ASSERT_EQ(orlex_in(dir.path(), {"decode", "-o", "b.wav", "a.orlex"}).status, 0);
  for (const char* name : {"a.orlex", "b.wav"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000) << name;
    // An odd count of nanoseconds: times copied in whole seconds or microseconds would fail here.
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << name;
  }
}

TEST(OrlexConvert, AFailureInTheMiddleOfABatchIsNamedAndTheRestConverted) {
  TempDir dir;
  write_file(dir / "1.wav", wav_of(7000, 1));
  std::vector<uint8_t> mono = wav_of(7000, 2);
  // Offset 22 is the low byte of the channel count in a standard WAV header. The rest of the
  // header still describes stereo.
  mono[22] = 1;  // one channel
  write_file(dir / "2.wav", mono);
  write_file(dir / "3.wav", wav_of(7000, 3));
  const RunResult r = orlex_in(dir.path(), {"encode", "1.wav", "2.wav", "missing.wav", "3.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors,
            "orlex: 2.wav: Only 2 channels .wav files are supported for input! (it has 1 channel, "
            "not 2)\n"
            "orlex: missing.wav: WAV file could not read! (No such file or directory)\n");
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(read_file(dir / "1.orlex"), program_encoding(dir, "1.wav", false));
  EXPECT_EQ(read_file(dir / "3.orlex"), program_encoding(dir, "3.wav", false));
  EXPECT_FALSE(fs::exists(dir.path() / "2.orlex"));
  // The whole folder is compared, so a partial or temporary file from either failure would show.
  // reference.orlex comes from the two program_encoding calls above.
  EXPECT_EQ(test::list_names(dir.path()),
            (std::vector<std::string>{"1.orlex", "1.wav", "2.wav", "3.orlex", "3.wav",
                                      "reference.orlex"}));
}

// ---- the progress line ----

// Runs orlex with its standard error on a new pseudo-terminal; returns what the terminal showed.
std::string errors_on_a_terminal(const std::string& cwd, const std::vector<std::string>& args,
                                 int* status) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The early return leaves *status untouched; the caller starts it at -1, so its check for 0
  // fails too.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
  // Copied into a string, as ptsname returns a static buffer that a later call may overwrite.
  const std::string slave = ptsname(master);
  // The child gives up the master side and puts the slave on its standard error only; the other
  // two streams are no terminal made here.
  test::Child child(kTool, args, cwd, [&slave, master] {
    close(master);
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
  });
  std::string shown;
  // Reads while the child runs. If the reading waited until the child had ended, a full terminal
  // buffer could block the child in a write, and wait() would never return.
  std::thread reader([&] {
    char buffer[1024];
    ssize_t got;
    while ((got = read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, got);
  });
  *status = child.wait().status;
  // The child's end is closed: the master reads the rest and then fails.
  reader.join();
  // Closed only after the join, since the reader uses the descriptor until then. The join also
  // makes it sound to return shown without a lock.
  close(master);
  return shown;
}

TEST(OrlexProgress, ShownOnATerminalAndNeverOtherwise) {
  TempDir dir;
  write_file(dir / "long.wav", wav_of(3 * kBlock));
  int status = -1;
  // This run also makes long.orlex, which the two checks at the end of the test read.
  const std::string shown =
      errors_on_a_terminal(dir.path(), {"encode", "-j1", "long.wav"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(shown.find("\rlong.wav  "), std::string::npos) << shown;
  EXPECT_NE(shown.find("%"), std::string::npos) << shown;
  // A carriage return and the terminal sequence that erases to the end of the line.
  EXPECT_NE(shown.find("\r\033[K"), std::string::npos) << "the line is cleared at the end";
  // -q on a terminal, and a pipe without -q: nothing.
  EXPECT_EQ(errors_on_a_terminal(dir.path(), {"test", "-q", "long.orlex"}, &status), "");
  const RunResult piped = orlex_in(dir.path(), {"test", "long.orlex"});
  EXPECT_EQ(piped.errors, "");
  EXPECT_EQ(piped.output, "long.orlex: ok\n");
}

// ---- the command line ----

// A name of any bytes never forges a line nor breaks the JSON; a failed write to standard
// output (a full disk) is a failure with the system's reason, never status 0.
TEST(OrlexOutput, NamesOfAnyBytesAndFailedWrites) {
  FourBlocks f;
  // Printed raw, the first name would put a line "ok.orlex: ok" of its own into the output. The
  // byte 0xFF in the second is never valid in UTF-8.
  const std::string forged = "x\nok.orlex", stray = "bad\xff.orlex";
  write_file(f.dir / forged, f.orlex);
  write_file(f.dir / stray, f.damaged({2}));
  RunResult r = orlex_in(f.dir.path(), {"test", forged, stray});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "x\\nok.orlex: ok\nbad\\xFF.orlex: damaged blocks 2 (0:11.8\u20130:17.9)\n");
  // JSON text cannot carry the byte 0xFF, so path shows the replacement character and path_bytes
  // gives the exact name in hex: 62 61 64 is "bad", then ff, then 2e for the dot. The status is 0
  // although block 2 is damaged, as info does not fail over it.
  r = orlex_in(f.dir.path(), {"info", "--json", stray});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("\"path\": \"bad\\ufffd.orlex\",\n    \"path_bytes\": "
                          "\"626164ff2e6f726c6578\""),
            std::string::npos)
      << r.output;

  // The checks above have run by now, so only the part about failed writes is skipped.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill standard output";
  const std::vector<std::vector<std::string>> printing = {
      {"info", forged}, {"info", "--json", forged}, {"test", forged}, {"--help"}, {"--version"}};
  for (const auto& args : printing) {
    SCOPED_TRACE(args[0] + " " + args.back());
    // Every write to /dev/full fails with "No space left on device". Each kind of printing must
    // notice it, the help and version texts included.
    r = test::run_program(kTool, args, f.dir.path().string(), [] {
      const int full = open("/dev/full", O_WRONLY);
      if (full >= 0) dup2(full, STDOUT_FILENO);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "orlex: standard output could not be written: No space left on device\n");
  }
}

TEST(OrlexCommandLine, HelpVersionAndUsageErrors) {
  TempDir dir;
  write_file(dir / "a.wav", wav_of(5000));
  RunResult r = orlex_in(dir.path(), {"--help"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 matches only at the start, so the help must begin with this line; what
  // follows is left open.
  EXPECT_EQ(r.output.rfind("Usage: orlex COMMAND [OPTIONS] FILE...\n", 0), 0u);
  EXPECT_EQ(orlex_in(dir.path(), {"encode", "--help"}).output, r.output);
  r = orlex_in(dir.path(), {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "orlex 0.2.6\n");
  // Only the first line of standard error is compared. The two device rows with a.wav are refused
  // for their output, and the last row shows that --delete-input brings in the rule of --verify,
  // which its message names. /dev/stdout counts as a pipe because the test captures the output
  // through one.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{}, "orlex: no command given"},
      {{"convert", "a.wav"}, "orlex: unknown command 'convert'"},
      {{"encode"}, "orlex: no input files"},
      {{"encode", "--speed", "a.wav"}, "orlex: unknown option --speed"},
      {{"encode", "-x", "a.wav"}, "orlex: unknown option -x"},
      {{"decode", "--fast", "a.orlex"}, "orlex: option --fast is not one of 'decode'"},
      {{"test", "-f", "a.orlex"}, "orlex: option -f is not one of 'test'"},
      {{"encode", "-j", "0", "a.wav"}, "orlex: -j takes a number of threads from 1 to 1024"},
      {{"encode", "-j"}, "orlex: option -j needs a value"},
      {{"encode", "--level", "99", "a.wav"},
       "orlex: --level takes a level from 0 to " + std::to_string(ORLEX_LEVEL_BEST)},
      {{"encode", "-o", "x.orlex", "a.wav", "b.wav"}, "orlex: -o takes a single input file"},
      {{"encode", "-o", "x", "-d", "y", "a.wav"}, "orlex: -o and -d exclude each other"},
      {{"encode", "-", "-"}, "orlex: standard input ('-') can be read only once"},
      {{"encode", "--verify", "-"},
       "orlex: --verify needs files on both sides, not standard input or output"},
      {{"decode", "--verify", "-o", "/dev/null", "a.wav"},
       "orlex: --verify needs regular files on both sides: the output /dev/null is a device"},
      {{"encode", "--delete-input", "-f", "-o", "/dev/stdout", "a.wav"},
       "orlex: --delete-input needs regular files on both sides: the output /dev/stdout is a "
       "FIFO or pipe"},
      {{"encode", "--delete-input", "/dev/zero"},
       "orlex: --delete-input needs regular files on both sides: the input /dev/zero is a "
       "device"},
      {{"encode", "--delete-input", "-o", "-", "a.wav"},
       "orlex: --verify needs files on both sides, not standard input or output"},
  };
  for (const auto& c : cases) {
    r = orlex_in(dir.path(), c.args);
    // Status 2 marks a wrong command line, apart from the 1 given for files that fail.
    EXPECT_EQ(r.status, 2) << c.first_line;
    EXPECT_EQ(lines_of(r.errors).at(0), c.first_line);
    EXPECT_EQ(r.output, "");
  }
  // Several rows name a.wav and could have been converted; the listing shows that a refused
  // command line leaves no file behind.
  EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"a.wav"});
}

}  // namespace
}  // namespace orlex
