// Tests of the public C interface: streams against files, failing hosts, cancel, inspection.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/orlex/orlex.h"
#include "include/orlex/orlex.hpp"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A host input over memory that hands out uneven pieces (as a pipe does) and can fail.
struct HostInput {
  // Borrowed, not owned. encode_host and decode_host set it on their own copy of the reader, so
  // the vector must outlive the call.
  const Bytes* bytes = nullptr;
  size_t position = 0;
  size_t fail_at = SIZE_MAX;  // a read that would pass this offset returns -1
  bool overfill = false;      // the read at fail_at claims more than was asked
  // Counted from 1 at the first read, because it is raised before use. It also picks the size of
  // each piece.
  unsigned calls = 0;

  // Follows the read callback's contract: a positive count of bytes, 0 at the end of the input, a
  // negative value for an error. Short counts are normal and do not mean the end.
  static long long read(void* self, void* buffer, size_t size) {
    auto* in = static_cast<HostInput*>(self);
    ++in->calls;
    // The first call may give up to 7920 bytes, the eighth 63353, and the ninth wraps round to
    // 5751. The added 1 keeps a piece from being empty, which would read as the end of the input.
    const size_t piece = 1 + (in->calls * 7919) % 65521;  // 1 .. 64 KiB, never a block
    // position never passes the size of the input, so the subtraction cannot wrap. At the end it
    // gives 0, which becomes the end-of-input answer.
    const size_t n = std::min({size, piece, in->bytes->size() - in->position});
    // A read that ends exactly at fail_at still succeeds and the next one fails. The second half
    // covers a fail_at at the end of the input, where n is 0 and the sum alone would not pass it.
    // With SIZE_MAX neither half can be true. A failing read copies nothing and leaves position
    // alone.
    if (in->position + n > in->fail_at || (n == 0 && in->position >= in->fail_at))
      return in->overfill ? static_cast<long long>(size) + 1 : -1;
    std::memcpy(buffer, in->bytes->data() + in->position, n);
    in->position += n;
    return static_cast<long long>(n);
  }
};

// A host output into memory that can fail at its n-th write.
struct HostOutput {
  // Holds the bytes of accepted writes only; the failing write adds nothing. That is why a failure
  // on the first write leaves it empty.
  Bytes bytes;
  unsigned writes = 0;
  unsigned fail_on = 0;  // 0: never; else the write that fails (1 = the first)
  // Stays 0 if the library makes no further call once a write has failed.
  unsigned writes_after_failure = 0;
  bool failed = false;
  // Taken when the object is built, so a test must build its HostOutput on the thread that makes
  // the library call.
  std::thread::id caller = std::this_thread::get_id();
  unsigned writes_elsewhere = 0;  // on another thread than the one that made the output

  // Returns 0 to go on and nonzero for a failure. The counters are raised before the failure is
  // decided, so a failing write is counted in writes too.
  static int write(void* self, const void* buffer, size_t size) {
    auto* out = static_cast<HostOutput*>(self);
    if (std::this_thread::get_id() != out->caller) ++out->writes_elsewhere;
    // Tested before failed can be set below, so the failing write does not count itself.
    if (out->failed) ++out->writes_after_failure;
    ++out->writes;
    // writes is already at least 1 here, so a fail_on of 0 does not match. The comparison is for
    // equality: later writes would be accepted, but they show up in writes_after_failure.
    if (out->writes == out->fail_on) {
      out->failed = true;
      return 1;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    out->bytes.insert(out->bytes.end(), p, p + size);
    return 0;
  }
};

// Progress calls, and the call that cancels (0: none).
struct ProgressLog {
  // Pairs of done and total, in the order of the calls.
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  // Counted from 1, matching the size of calls after the current report has been added.
  size_t cancel_on = 0;
  const HostOutput* output = nullptr;  // when set, its writes are counted at the cancel
  unsigned writes_at_cancel = 0;

  // A nonzero return asks the library to cancel; 0 lets it go on.
  static int report(void* self, uint64_t done, uint64_t total) {
    auto* log = static_cast<ProgressLog*>(self);
    // Recorded before the cancel decision, so the cancelling call is in the log too and
    // calls.size() is its number. For the same reason a cancel_on of 0 never matches.
    log->calls.emplace_back(done, total);
    if (log->calls.size() != log->cancel_on) return 0;
    // The count is taken before the cancel is answered, so any write after it makes output->writes
    // differ from this number.
    if (log->output) log->writes_at_cancel = log->output->writes;
    return 1;
  }
};

// Builds options for one test run. The log is only pointed to, so it must live until the call that
// uses the options returns.
orlex_encode_options encode_options(bool fast, unsigned threads, ProgressLog* log = nullptr) {
  orlex_encode_options o;
  // Must come first: it fills in the fields that are not set below, such as level and
  // keep_existing, and would undo settings made before it.
  orlex_encode_options_init(&o);
  o.fast = fast;
  o.threads = threads;
  if (log) {
    o.progress = &ProgressLog::report;
    o.progress_context = log;
  }
  return o;
}

// The decoding counterpart of encode_options, with the same rule for the log's lifetime.
orlex_decode_options decode_options(unsigned threads, ProgressLog* log = nullptr) {
  orlex_decode_options o;
  orlex_decode_options_init(&o);
  o.threads = threads;
  if (log) {
    o.progress = &ProgressLog::report;
    o.progress_context = log;
  }
  return o;
}

// Several blocks, an extra chunk, trailing bytes and a half sample pair at the end of the data.
const Bytes& sample_wav() {
  // Built on first use and shared by the tests, which take a copy when they need to alter it. The
  // data is 5242880 + 196608 + 2 = 5439490 bytes; divided by the 4 bytes of a sample pair that
  // leaves 2, the half pair.
  static const Bytes wav = make_wav({.data_size = 5 * 1048576 + 3 * 65536 + 2,
                                     .signal = Signal::music,
                                     .extra_tag = "LIST",
                                     .extra_size = 26,
                                     .trailing = 13});
  return wav;
}

// The reader is taken by value, so every call starts from the position and failure settings it was
// given, and a caller can pass the same one again.
orlex_status encode_host(const Bytes& wav, HostOutput& out, const orlex_encode_options& o,
                         HostInput in = {}) {
  // Set here on the copy, so callers describe only how the reader should fail.
  in.bytes = &wav;
  return orlex_encode_stream(&HostInput::read, &in, &HostOutput::write, &out, &o);
}

orlex_status decode_host(const Bytes& image, HostOutput& out, const orlex_decode_options& o,
                         HostInput in = {}) {
  in.bytes = &image;
  return orlex_decode_stream(&HostInput::read, &in, &HostOutput::write, &out, &o);
}

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. After a failure the caller still gets whatever was written.
Bytes encoded_sample(bool fast) {
  HostOutput out;
  EXPECT_EQ(encode_host(sample_wav(), out, encode_options(fast, 2)), ORLEX_OK);
  return out.bytes;
}

// ---- encoder levels ----

// Every level writes the same bytes through a stream and a file, at any thread count;
// the decoder gives the WAV back exactly, and the searching levels code smaller.
TEST(Levels, StreamsAndFilesAgreeAtEveryLevelAndDecodeExactly) {
  TempDir dir;
  write_file(dir / "in.wav", sample_wav());
  for (const bool fast : {false, true}) {
    size_t previous = SIZE_MAX;
    for (int level = ORLEX_LEVEL_DEFAULT; level <= ORLEX_LEVEL_BEST; ++level) {
      SCOPED_TRACE(testing::Message() << "fast " << fast << ", level " << level);
      orlex_encode_options eo = encode_options(fast, 3);
      eo.level = level;
      const std::string path = (dir / "out.orlex");
      std::filesystem::remove(path);
      ASSERT_EQ(orlex_encode_file_with((dir / "in.wav").c_str(), path.c_str(), &eo), ORLEX_OK);
      const Bytes from_file = read_file(path);
      eo.threads = 1;
      HostOutput coded;
      ASSERT_EQ(encode_host(sample_wav(), coded, eo), ORLEX_OK);
      EXPECT_EQ(coded.bytes, from_file);
      HostOutput decoded;
      ASSERT_EQ(decode_host(coded.bytes, decoded, decode_options(2)), ORLEX_OK);
      EXPECT_EQ(decoded.bytes, sample_wav());
      EXPECT_LE(from_file.size(), previous);
      previous = from_file.size();
    }
  }
}

// ---- file calls and what stands at the output path ----

// A file call never turns its own input into its output, through any path. By default (the
// plain calls too) a file at the output path is left alone; asked to replace it, the call still
// refuses to replace a file of the kind it reads, as the programs do.
TEST(FileCalls, TheInputIsNeverTheOutputAndExistingFilesAreKeptUnlessReplacing) {
  TempDir dir;
  write_file(dir / "in.wav", sample_wav());
  ASSERT_EQ(orlex_encode_file((dir / "in.wav").c_str(), (dir / "in.orlex").c_str(), 0, 2),
            ORLEX_OK);
  const Bytes coded = read_file(dir / "in.orlex");
  ASSERT_EQ(symlink((dir / "in.wav").c_str(), (dir / "link.wav").c_str()), 0);
  orlex_encode_options replace_e = encode_options(false, 2);
  orlex_decode_options replace_d = decode_options(2);
  replace_e.keep_existing = replace_d.keep_existing = 0;
  // Its own input, by name and through a link, whether or not replacing is asked.
  for (const orlex_encode_options* eo : {static_cast<const orlex_encode_options*>(nullptr),
                                         static_cast<const orlex_encode_options*>(&replace_e)}) {
    EXPECT_EQ(orlex_encode_file_with((dir / "in.wav").c_str(), (dir / "in.wav").c_str(), eo),
              ORLEX_OUTPUT_IS_INPUT);
    EXPECT_EQ(orlex_encode_file_with((dir / "in.wav").c_str(), (dir / "link.wav").c_str(), eo),
              ORLEX_OUTPUT_IS_INPUT);
  }
  EXPECT_EQ(orlex_decode_file((dir / "in.orlex").c_str(), (dir / "in.orlex").c_str(), 1, nullptr,
                              nullptr),
            ORLEX_OUTPUT_IS_INPUT);
  EXPECT_EQ(
      orlex_decode_file_with((dir / "in.orlex").c_str(), (dir / "in.orlex").c_str(), &replace_d),
      ORLEX_OUTPUT_IS_INPUT);

  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  write_file(dir / "taken.orlex", theirs);
  write_file(dir / "taken.wav", theirs);
  // Kept: by the plain calls, and by default options.
  EXPECT_EQ(orlex_encode_file((dir / "in.wav").c_str(), (dir / "taken.orlex").c_str(), 0, 0),
            ORLEX_OUTPUT_APPEARED);
  EXPECT_EQ(orlex_decode_file((dir / "in.orlex").c_str(), (dir / "taken.wav").c_str(), 0, nullptr,
                              nullptr),
            ORLEX_OUTPUT_APPEARED);
  EXPECT_EQ(
      orlex_encode_file_with((dir / "in.wav").c_str(), (dir / "taken.orlex").c_str(), nullptr),
      ORLEX_OUTPUT_APPEARED);
  EXPECT_EQ(api::decode_file(dir / "in.orlex", dir / "taken.wav"), ORLEX_OUTPUT_APPEARED);
  EXPECT_EQ(read_file(dir / "taken.orlex"), theirs);
  EXPECT_EQ(read_file(dir / "taken.wav"), theirs);
  // New outputs are written as usual.
  EXPECT_EQ(orlex_encode_file((dir / "in.wav").c_str(), (dir / "new.orlex").c_str(), 0, 0),
            ORLEX_OK);
  EXPECT_EQ(read_file(dir / "new.orlex"), coded);
  // Replaced on request...
  EXPECT_EQ(
      orlex_encode_file_with((dir / "in.wav").c_str(), (dir / "taken.orlex").c_str(), &replace_e),
      ORLEX_OK);
  EXPECT_EQ(read_file(dir / "taken.orlex"), coded);
  EXPECT_EQ(
      orlex_decode_file_with((dir / "in.orlex").c_str(), (dir / "taken.wav").c_str(), &replace_d),
      ORLEX_OK);
  EXPECT_EQ(read_file(dir / "taken.wav"), sample_wav());
  // ... but never a file of the kind the call reads.
  EXPECT_EQ(orlex_encode_file_with((dir / "taken.orlex").c_str(), (dir / "taken.wav").c_str(),
                                   &replace_e),
            ORLEX_OUTPUT_IS_WAV);
  EXPECT_EQ(orlex_decode_file_with((dir / "taken.orlex").c_str(), (dir / "new.orlex").c_str(),
                                   &replace_d),
            ORLEX_OUTPUT_IS_ORLEX);
  EXPECT_EQ(read_file(dir / "taken.wav"), sample_wav());
  EXPECT_EQ(read_file(dir / "new.orlex"), coded);
  EXPECT_EQ(test::list_names(dir.path()),
            (std::vector<std::string>{"in.orlex", "in.wav", "link.wav", "new.orlex", "taken.orlex",
                                      "taken.wav"}));
}

// before_output: asked once, while the call has begun and its output has not appeared; it
// decides whether the output appears and whether a file at the path is kept, through the C and
// the C++ calls, with and without threads.
TEST(FileCalls, BeforeOutputDecidesWhetherAndHowTheOutputAppears) {
  TempDir dir;
  WavSpec spec;
  spec.data_size = 3 << 20;  // blocks enough for the workers
  const Bytes wav = make_wav(spec);
  write_file(dir / "in.wav", wav);
  ASSERT_EQ(orlex_encode_file((dir / "in.wav").c_str(), (dir / "in.orlex").c_str(), 0, 1),
            ORLEX_OK);
  const Bytes coded = read_file(dir / "in.orlex");
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  // One answer of the gate and what must come of it. Each case runs with 1 and 4 threads, encoding
  // and decoding, so the five cases make 20 calls.
  struct Case {
    // What the gate returns; anything but ORLEX_OK stops the output and becomes the result of the
    // call.
    orlex_status verdict;
    // What the gate stores through its reference parameter. It matters only when the verdict is
    // ORLEX_OK.
    bool keep_existing;
    bool stood;  // a file at the output path before the call
    orlex_status result;
  } cases[] = {
      {ORLEX_OK, true, false, ORLEX_OK},
      {ORLEX_OK, false, true, ORLEX_OK},                 // replaced
      {ORLEX_OK, true, true, ORLEX_OUTPUT_APPEARED},     // kept
      {ORLEX_CANCELLED, false, false, ORLEX_CANCELLED},  // nothing made
      {ORLEX_OUTPUT_APPEARED, false, true, ORLEX_OUTPUT_APPEARED},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 4u}) {
      for (const bool decode : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "verdict " << c.verdict << " keep " << c.keep_existing << " stood "
                     << c.stood << " threads " << threads << (decode ? " decode" : " encode"));
        const std::string out = dir / (decode ? "out.wav" : "out.orlex");
        // Clears what the previous round left at this path, so that c.stood alone decides whether
        // a file is there. Removing a missing file is not an error.
        std::filesystem::remove(out);
        if (c.stood) write_file(out, theirs);
        int asked = 0;
        // Captures by reference, so it sees this round's path and case and counts into asked. It
        // has to be used before the round ends.
        const api::OutputGateFn gate = [&](bool& keep_existing) {
          ++asked;
          // Nothing new at the path yet, whatever was written ahead.
          EXPECT_EQ(std::filesystem::exists(out), c.stood);
          // The options below leave their own keep_existing untouched, so the difference between
          // the replaced and the kept case comes from this assignment.
          keep_existing = c.keep_existing;
          return c.verdict;
        };
        api::Status status;
        if (decode) {
          api::DecodeOptions o;
          o.threads = threads;
          o.before_output = gate;
          status = api::decode_file(dir / "in.orlex", out, o);
        } else {
          api::EncodeOptions o;
          o.threads = threads;
          o.before_output = gate;
          status = api::encode_file(dir / "in.wav", out, o);
        }
        EXPECT_EQ(status, c.result);
        // Also holds for the refused cases and for 4 threads: the workers do not each ask.
        EXPECT_EQ(asked, 1);
        const Bytes made = decode ? wav : coded;
        if (c.result == ORLEX_OK) {
          EXPECT_EQ(read_file(out), made);
        } else if (c.stood) {
          // The old file must survive in both ways a call can fail here: the gate let the output
          // go ahead but wanted the file kept, or the gate itself refused.
          EXPECT_EQ(read_file(out), theirs);
        } else {
          EXPECT_FALSE(std::filesystem::exists(out));
        }
        // Checked after every round, refused ones included. A name that starts with a dot is taken
        // as a temporary file, and the test's own files have none.
        for (const std::string& name : test::list_names(dir.path()))
          EXPECT_NE(name[0], '.') << "a temporary file was left";
      }
    }
  }
}

// ---- streams against files ----

struct StreamCase {
  bool fast;
  unsigned threads;
};

// Each instance gets one pair of mode and thread count from the list below the test.
class StreamAgainstFile : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamAgainstFile, SameBytesBothWays) {
  const auto [fast, threads] = GetParam();
  TempDir dir;
  write_file(dir / "in.wav", sample_wav());
  const orlex_encode_options eo = encode_options(fast, threads);
  ASSERT_EQ(orlex_encode_file_with((dir / "in.wav").c_str(), (dir / "a.orlex").c_str(), &eo),
            ORLEX_OK);
  // The one reference in this test: the stream encoder and the plain file call must both reproduce
  // it.
  const Bytes from_file = read_file(dir / "a.orlex");

  HostOutput coded;
  ASSERT_EQ(encode_host(sample_wav(), coded, eo), ORLEX_OK);
  EXPECT_EQ(coded.bytes, from_file);
  // The short call takes mode and threads as plain arguments. It must match the call with an
  // options struct whose other fields are at their defaults.
  ASSERT_EQ(orlex_encode_file((dir / "in.wav").c_str(), (dir / "b.orlex").c_str(), fast, threads),
            ORLEX_OK);
  EXPECT_EQ(read_file(dir / "b.orlex"), from_file);

  const orlex_decode_options d = decode_options(threads);
  HostOutput decoded;
  ASSERT_EQ(decode_host(coded.bytes, decoded, d), ORLEX_OK);
  EXPECT_EQ(decoded.bytes, sample_wav());
  // Decodes the file version too, so the streamed and the file decoder are each compared with the
  // original WAV.
  ASSERT_EQ(orlex_decode_file_with((dir / "a.orlex").c_str(), (dir / "out.wav").c_str(), &d),
            ORLEX_OK);
  EXPECT_EQ(read_file(dir / "out.wav"), sample_wav());
}

// A thread count of 0 is passed on as it is and must give the same bytes as the explicit counts.
INSTANTIATE_TEST_SUITE_P(ModesAndThreads, StreamAgainstFile,
                         ::testing::Values(StreamCase{false, 1}, StreamCase{false, 3},
                                           StreamCase{false, 8}, StreamCase{true, 1},
                                           StreamCase{true, 4}, StreamCase{false, 0}));

// The host's write callback runs on the thread that made the call, while the programs'
// files are written by a writer thread of the pipeline.
TEST(Stream, HostWritesRunOnTheCallingThread) {
  for (const unsigned threads : {3u, 8u}) {
    HostOutput coded;
    ASSERT_EQ(encode_host(sample_wav(), coded, encode_options(false, threads)), ORLEX_OK);
    // Makes sure there were several writes; with hardly any, the zero expected on the next line
    // would prove little.
    EXPECT_GT(coded.writes, 5u);
    EXPECT_EQ(coded.writes_elsewhere, 0u);
    HostOutput decoded;
    ASSERT_EQ(decode_host(coded.bytes, decoded, decode_options(threads)), ORLEX_OK);
    EXPECT_EQ(decoded.bytes, sample_wav());
    EXPECT_EQ(decoded.writes_elsewhere, 0u);
  }
}

// One spoiled byte must cost one block: the call reports the damage but still delivers an output
// of full length.
TEST(Stream, DamagedBlocksAreToldAndTheOutputKeepsItsLength) {
  Bytes image = encoded_sample(false);
  // The header and the trailing bytes are tiny beside the records, so the middle of the image lies
  // in a record. XOR with a nonzero value changes the byte whatever it was.
  image[image.size() / 2] ^= 0x5a;
  std::vector<uint32_t> damaged;
  orlex_decode_options o = decode_options(3);
  // A lambda without captures converts to the plain function pointer the C interface takes. The
  // vector therefore travels through damage_context.
  o.on_damage = [](void* context, uint32_t block, uint32_t) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(block);
  };
  o.damage_context = &damaged;
  o.threads = 1;  // the callback above is not thread-safe
  HostOutput out;
  EXPECT_EQ(decode_host(image, out, o), ORLEX_DAMAGED);
  EXPECT_EQ(damaged.size(), 1u);
  // The other blocks keep their places only if the damaged one still fills its own share of the
  // output.
  EXPECT_EQ(out.bytes.size(), sample_wav().size());
}

TEST(Stream, RefusalsComeBeforeTheFirstWrite) {
  // 4096 bytes of value 7, which start with neither a WAV nor an ORLEX signature.
  const Bytes not_wav(4096, 7);
  HostOutput out;
  EXPECT_EQ(encode_host(not_wav, out, encode_options(false, 2)), ORLEX_NOT_WAV);
  EXPECT_EQ(decode_host(not_wav, out, decode_options(2)), ORLEX_NOT_ORLEX);
  // Both calls shared this output, so the zero covers the encoder and the decoder.
  EXPECT_EQ(out.writes, 0u);
}

TEST(Stream, InputShorterThanItsDataSizeIsCut) {
  Bytes wav = sample_wav();
  wav.resize(wav.size() / 2);
  HostOutput out;
  EXPECT_EQ(encode_host(wav, out, encode_options(false, 2)), ORLEX_WAV_DATA_CUT);
}

// A host that knows its input's size says so: a file shorter than its data size is then refused
// before the first write, as a file call refuses it.
TEST(Stream, AnInputOfKnownSizeIsRefusedBeforeTheFirstWrite) {
  Bytes wav = sample_wav();
  wav.resize(wav.size() / 2);
  orlex_encode_options o = encode_options(false, 2);
  o.input_size = wav.size();
  HostOutput out;
  EXPECT_EQ(encode_host(wav, out, o), ORLEX_WAV_DATA_CUT);
  EXPECT_EQ(out.writes, 0u);
}

// The plain header through the C calls: a JUNK chunk first is refused without the option, taken
// with it (the JUNK told to on_dropped_chunk), and the samples stand where orlex_locate_wav_data
// says, in the input and in the decoded file.
TEST(PlainHeader, TheOptionTakesWhatTheExactRuleRefusesAndTellsWhatItLeavesOut) {
  const Bytes& canonical = sample_wav();
  Bytes junk_first(canonical.begin(), canonical.begin() + 12);
  const uint8_t junk[8] = {'J', 'U', 'N', 'K', 10, 0, 0, 0};
  junk_first.insert(junk_first.end(), std::begin(junk), std::end(junk));
  junk_first.resize(junk_first.size() + 10);
  junk_first.insert(junk_first.end(), canonical.begin() + 12, canonical.end());
  orlex_encode_options o = encode_options(false, 2);
  HostOutput refused;
  EXPECT_EQ(encode_host(junk_first, refused, o), ORLEX_WAV_CHUNK_BEFORE_FORMAT);
  EXPECT_EQ(refused.writes, 0u);

  std::vector<std::string> dropped;
  o.plain_header = 1;
  o.on_dropped_chunk = [](void* context, const char* tag, uint64_t size, const char* why) {
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(tag, 4) + " " +
                                                               std::to_string(size) + " " + why);
  };
  o.dropped_chunk_context = &dropped;
  HostOutput coded;
  ASSERT_EQ(encode_host(junk_first, coded, o), ORLEX_OK);
  EXPECT_EQ(dropped, std::vector<std::string>{"JUNK 10 filler"});
  HostOutput decoded;
  ASSERT_EQ(decode_host(coded.bytes, decoded, decode_options(2)), ORLEX_OK);
  EXPECT_EQ(decoded.bytes, canonical);  // its plain header: the canonical one

  TempDir dir;
  write_file(dir / "in.wav", junk_first);
  uint64_t at = 0, size = 0;
  ASSERT_EQ(orlex_locate_wav_data((dir / "in.wav").c_str(), 1, &at, &size), ORLEX_OK);
  EXPECT_EQ(at, 44u + 18u + 8u + 26u);  // after the JUNK and the LIST chunk
  EXPECT_EQ(size, 5u * 1048576 + 3 * 65536 + 2);
  EXPECT_EQ(orlex_locate_wav_data((dir / "in.wav").c_str(), 0, &at, &size),
            ORLEX_WAV_CHUNK_BEFORE_FORMAT);
}

TEST(Stream, ArgumentsAreChecked) {
  HostOutput out;
  // Shared by all the stream calls here. The refused ones must not read from it, since the last
  // call needs the input from its first byte to match the reference.
  HostInput in{&sample_wav()};
  EXPECT_EQ(orlex_encode_stream(nullptr, &in, &HostOutput::write, &out, nullptr),
            ORLEX_INVALID_ARGUMENT);
  EXPECT_EQ(orlex_decode_stream(&HostInput::read, &in, nullptr, &out, nullptr),
            ORLEX_INVALID_ARGUMENT);
  orlex_encode_options o = encode_options(false, 1);
  // The values just outside the valid range, one on each side.
  for (const int level : {-1, ORLEX_LEVEL_BEST + 1}) {
    o.level = level;
    EXPECT_EQ(orlex_encode_stream(&HostInput::read, &in, &HostOutput::write, &out, &o),
              ORLEX_INVALID_ARGUMENT);
    // These files are not created by the test: the level must be refused before the missing input
    // can give a status of its own.
    EXPECT_EQ(orlex_encode_file_with("a.wav", "a.orlex", &o), ORLEX_INVALID_ARGUMENT);
  }
  EXPECT_EQ(out.writes, 0u);
  // NULL options are the defaults.
  EXPECT_EQ(orlex_encode_stream(&HostInput::read, &in, &HostOutput::write, &out, nullptr),
            ORLEX_OK);
  // Also fixes what the defaults are: not fast, and the same bytes as the explicit options used in
  // encoded_sample.
  EXPECT_EQ(out.bytes, encoded_sample(false));
}

// ---- failing host callbacks ----

struct HostFailure {
  const char* name;
  bool decode;
  // An offset into the input of the call: the WAV when encoding, the ORLEX image when decoding.
  size_t read_fails_at;  // SIZE_MAX: reads succeed
  bool overfill;
  unsigned write_fails_on;  // 0: writes succeed
  orlex_status expected;
  // Set where the failure comes before any output could be accepted: in the header, or at the
  // first write.
  bool nothing_written;
};

// Shown by its name where a test prints its parameter.
void PrintTo(const HostFailure& f, std::ostream* os) {
  *os << f.name;
}

class FailingHost : public ::testing::TestWithParam<HostFailure> {};

TEST_P(FailingHost, GivesTheStatusAndWritesNoMore) {
  const HostFailure& f = GetParam();
  // Made for the encoding cases too, where its size is the length a complete output would have.
  const Bytes image = encoded_sample(false);
  for (const unsigned threads : {1u, 4u}) {
    // Built anew for each thread count; its bytes pointer is filled in by the helper that makes
    // the call.
    HostInput in;
    in.fail_at = f.read_fails_at;
    in.overfill = f.overfill;
    HostOutput out;
    out.fail_on = f.write_fails_on;
    const orlex_status status =
        f.decode ? decode_host(image, out, decode_options(threads), in)
                 : encode_host(sample_wav(), out, encode_options(false, threads), in);
    EXPECT_EQ(status, f.expected) << f.name << ", threads " << threads;
    // Matters most with 4 threads, where other blocks may already be finished when the write
    // fails.
    EXPECT_EQ(out.writes_after_failure, 0u) << f.name;
    if (f.nothing_written) {
      EXPECT_TRUE(out.bytes.empty()) << f.name;
    }
    // A failed call must stop short of the complete output, so the host cannot end up with a full
    // result and an error status.
    EXPECT_LT(out.bytes.size(), f.decode ? sample_wav().size() : image.size()) << f.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReadsAndWrites, FailingHost,
    ::testing::Values(HostFailure{"encode, read error in the header", false, 20, false, 0,
                                  ORLEX_READ_FAILED, true},
                      HostFailure{"encode, read error in the data", false, 3000000, false, 0,
                                  ORLEX_READ_FAILED, false},
                      HostFailure{"encode, read error in the trailing bytes", false,
                                  5 * 1048576 + 3 * 65536 + 60, false, 0, ORLEX_READ_FAILED, false},
                      HostFailure{"encode, read claims more than asked", false, 100000, true, 0,
                                  ORLEX_READ_FAILED, false},
                      HostFailure{"encode, first write fails", false, SIZE_MAX, false, 1,
                                  ORLEX_WRITE_FAILED, true},
                      HostFailure{"encode, a later write fails", false, SIZE_MAX, false, 3,
                                  ORLEX_WRITE_FAILED, false},
                      HostFailure{"decode, read error in the header", true, 30, false, 0,
                                  ORLEX_READ_FAILED, true},
                      HostFailure{"decode, read error in a record", true, 1500000, false, 0,
                                  ORLEX_READ_FAILED, false},
                      HostFailure{"decode, read claims more than asked", true, 900000, true, 0,
                                  ORLEX_READ_FAILED, false},
                      HostFailure{"decode, first write fails", true, SIZE_MAX, false, 1,
                                  ORLEX_WRITE_FAILED, true},
                      HostFailure{"decode, a later write fails", true, SIZE_MAX, false, 4,
                                  ORLEX_WRITE_FAILED, false}),
    // "encode, read error in the header" runs as FailingHost.EncodeReadErrorInTheHeader.
    [](const ::testing::TestParamInfo<HostFailure>& info) {
      std::string name;
      bool word_start = true;
      for (const char* c = info.param.name; *c; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c))) {
          word_start = true;
        } else {
          name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
          word_start = false;
        }
      }
      return name;
    });

// ---- progress and cancel ----

TEST(Progress, FileCallsCountTheInputFileUpToItsSize) {
  TempDir dir;
  write_file(dir / "in.wav", sample_wav());
  ProgressLog log;
  const orlex_encode_options eo = encode_options(false, 3, &log);
  ASSERT_EQ(orlex_encode_file_with((dir / "in.wav").c_str(), (dir / "a.orlex").c_str(), &eo),
            ORLEX_OK);
  ProgressLog dlog;
  const orlex_decode_options d = decode_options(3, &dlog);
  ASSERT_EQ(orlex_decode_file_with((dir / "a.orlex").c_str(), (dir / "b.wav").c_str(), &d),
            ORLEX_OK);
  // Progress counts input bytes, so the total is the WAV's size when encoding and the coded file's
  // size when decoding. The order matches the loop below, where i moves along with the logs.
  const uint64_t sizes[] = {sample_wav().size(), std::filesystem::file_size(dir / "a.orlex")};
  int i = 0;
  for (const ProgressLog* l : {&log, &dlog}) {
    ASSERT_GE(l->calls.size(), 2u);
    // An upper limit on the number of reports for the whole run, so a host may do some work in its
    // callback.
    EXPECT_LE(l->calls.size(), 300u);
    // Starts at 1 to compare each report with the one before it. The comparison is strict, so the
    // same position is not reported twice.
    for (size_t k = 1; k < l->calls.size(); ++k)
      EXPECT_LT(l->calls[k - 1].first, l->calls[k].first);
    for (const auto& [done, total] : l->calls) EXPECT_EQ(total, sizes[i]);
    // The last report reaches the total, so a progress bar driven by it ends full.
    EXPECT_EQ(l->calls.back().first, sizes[i]);
    ++i;
  }
}

TEST(Progress, StreamsHaveNoTotalAndEndWithAllTheInput) {
  ProgressLog log;
  HostOutput out;
  ASSERT_EQ(encode_host(sample_wav(), out, encode_options(true, 2, &log)), ORLEX_OK);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_LE(log.calls.size(), 300u);
  // A stream's length is not known ahead, so total is 0. done still ends at the size of the whole
  // WAV, the bytes after its data included.
  EXPECT_EQ(log.calls.back(), std::make_pair(uint64_t{sample_wav().size()}, uint64_t{0}));
}

// Cancel on the first, a middle and the last progress call.
class Cancel : public ::testing::TestWithParam<int> {};

TEST_P(Cancel, FileCallsLeaveNothingBehind) {
  TempDir dir;
  write_file(dir / "in.wav", sample_wav());
  const Bytes image = encoded_sample(false);
  write_file(dir / "in.orlex", image);
  write_file(dir / "old", Bytes(100, 1));  // an output that stood there before

  for (const bool decode : {false, true}) {
    ProgressLog count;
    const orlex_encode_options eo = encode_options(false, 3, &count);
    const orlex_decode_options dopt = decode_options(3, &count);
    ASSERT_EQ(decode
                  ? orlex_decode_file_with((dir / "in.orlex").c_str(), (dir / "x").c_str(), &dopt)
                  : orlex_encode_file_with((dir / "in.wav").c_str(), (dir / "x").c_str(), &eo),
              ORLEX_OK);
    std::filesystem::remove(dir / "x");
    const size_t n = count.calls.size();
    const size_t cancel_on = GetParam() == 0 ? 1 : GetParam() == 1 ? n / 2 : n;

    ProgressLog log;
    log.cancel_on = cancel_on;
    orlex_encode_options e2 = encode_options(false, 3, &log);
    orlex_decode_options d2 = decode_options(3, &log);
    e2.keep_existing = d2.keep_existing = 0;  // asked to replace it, and cancelled
    const orlex_status status =
        decode ? orlex_decode_file_with((dir / "in.orlex").c_str(), (dir / "old").c_str(), &d2)
               : orlex_encode_file_with((dir / "in.wav").c_str(), (dir / "old").c_str(), &e2);
    EXPECT_EQ(status, ORLEX_CANCELLED) << "decode " << decode << ", call " << cancel_on;
    EXPECT_EQ(log.calls.size(), cancel_on);  // no call after the one that cancelled
    EXPECT_EQ(read_file(dir / "old"), Bytes(100, 1));
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"in.orlex", "in.wav", "old"}));
  }
}

TEST_P(Cancel, StreamsWriteNoMore) {
  const Bytes image = encoded_sample(true);
  for (const bool decode : {false, true}) {
    ProgressLog count;
    // The complete output of the uncancelled run, kept for its length.
    HostOutput all;
    ASSERT_TRUE(
        api::converted(decode ? decode_host(image, all, decode_options(2, &count))
                              : encode_host(sample_wav(), all, encode_options(true, 2, &count))));
    const size_t n = count.calls.size();
    ProgressLog log;
    log.cancel_on = GetParam() == 0 ? 1 : GetParam() == 1 ? n / 2 : n;
    HostOutput out;
    // Lets the log read the output's write count at the moment of the cancel; it has to be set
    // before the run starts.
    log.output = &out;
    const orlex_status status = decode
                                    ? decode_host(image, out, decode_options(2, &log))
                                    : encode_host(sample_wav(), out, encode_options(true, 2, &log));
    EXPECT_EQ(status, ORLEX_CANCELLED);
    EXPECT_EQ(out.writes, log.writes_at_cancel);  // nothing written after the cancel
    // By the last progress call a stream may already have delivered everything, so only the first
    // two positions must leave a shorter output.
    if (GetParam() < 2) {
      EXPECT_LT(out.bytes.size(), all.bytes.size());
    }
    EXPECT_EQ(log.calls.size(), log.cancel_on);
  }
}

// These are positions and not call numbers; the tests turn them into call numbers once they know
// how many calls a run makes.
INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, Cancel, ::testing::Values(0, 1, 2));

// ---- inspection ----

struct Walk {
  // The offset of the first record, since the records follow the header directly.
  uint32_t header_size;
  std::vector<uint32_t> records;  // their offsets follow from header_size
};

// Finds the records by itself, so that the library's figures can be checked against it. It trusts
// the lengths it reads, so the image must be intact and info must belong to it.
Walk walk_of(const Bytes& image, const orlex_info& info) {
  // What is left after taking the records and the trailing bytes from the image is the header.
  Walk w{static_cast<uint32_t>(image.size() - info.total_records - info.trailing_size), {}};
  size_t at = w.header_size;
  for (uint32_t b = 0; b < info.blocks; ++b) {
    uint32_t len;
    // A record opens with its own length, and that length counts these 4 bytes too. With a header
    // of 78 and records of 100 and 200 bytes, the records start at 78 and 178 and end at 378.
    // memcpy is used because a record may start at an unaligned offset.
    std::memcpy(&len, image.data() + at, 4);
    w.records.push_back(len);
    at += len;
  }
  return w;
}

TEST(Inspect, IntactFileTellsItsHeaderAndRecords) {
  for (const bool fast : {false, true}) {
    const Bytes image = encoded_sample(fast);
    orlex_info info;
    orlex_info_init(&info);
    ASSERT_EQ(orlex_inspect_buffer(image.data(), image.size(), &info), ORLEX_OK);
    EXPECT_EQ(info.mode, fast ? 1 : 0);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(info.bits_per_sample, 16u);
    EXPECT_EQ(info.data_size, 5u * 1048576 + 3 * 65536 + 2);
    EXPECT_NEAR(info.duration_seconds, info.data_size / 176400.0, 1e-9);
    EXPECT_EQ(info.blocks, 5u);
    EXPECT_EQ(info.blocks_present, 5u);
    EXPECT_EQ(info.extra_chunk_size, 26u);
    EXPECT_EQ(info.trailing_size, 13u + 2);  // the half pair leads the trailing bytes
    EXPECT_EQ(info.file_size, image.size());
    EXPECT_EQ(info.damaged_length, 0);
    const Walk w = walk_of(image, info);
    EXPECT_EQ(w.header_size, 48u + 26u + 4u);  // fixed part, extra chunk, data size
    EXPECT_EQ(info.min_record, *std::min_element(w.records.begin(), w.records.end()));
    EXPECT_EQ(info.max_record, *std::max_element(w.records.begin(), w.records.end()));
  }
}

TEST(Inspect, FileAndBufferAgree) {
  TempDir dir;
  const Bytes image = encoded_sample(false);
  write_file(dir / "a.orlex", image);
  orlex_info a, b;
  orlex_info_init(&a);
  orlex_info_init(&b);
  ASSERT_EQ(orlex_inspect_file((dir / "a.orlex").c_str(), &a), ORLEX_OK);
  ASSERT_EQ(orlex_inspect_buffer(image.data(), image.size(), &b), ORLEX_OK);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(orlex_inspect_file((dir / "missing").c_str(), &a), ORLEX_CONTAINER_COULD_NOT_READ);
  EXPECT_EQ(orlex_inspect_file(dir.path().c_str(), &a), ORLEX_CONTAINER_COULD_NOT_READ);
  EXPECT_EQ(orlex_inspect_file(nullptr, &a), ORLEX_INVALID_ARGUMENT);
  EXPECT_EQ(orlex_inspect_buffer(image.data(), image.size(), nullptr), ORLEX_INVALID_ARGUMENT);
}

TEST(Inspect, TruncatedFiles) {
  const Bytes image = encoded_sample(false);
  orlex_info info;
  orlex_info_init(&info);
  ASSERT_EQ(orlex_inspect_buffer(image.data(), image.size(), &info), ORLEX_OK);
  const Walk w = walk_of(image, info);
  const size_t second = w.header_size + w.records[0];
  struct Cut {
    size_t size;
    uint32_t present;
    int damaged;
  };
  for (const Cut c : {Cut{w.header_size, 0, 0}, Cut{w.header_size + 2, 0, 1},
                      Cut{w.header_size + 100, 0, 1}, Cut{second, 1, 0}, Cut{second + 4, 1, 1},
                      Cut{image.size() - 15, 5, 0}, Cut{image.size() - 16, 4, 1}}) {
    ASSERT_EQ(orlex_inspect_buffer(image.data(), c.size, &info), ORLEX_OK) << c.size;
    EXPECT_EQ(info.blocks, 5u);
    EXPECT_EQ(info.blocks_present, c.present) << c.size;
    EXPECT_EQ(info.damaged_length, c.damaged) << c.size;
    if (c.damaged) {
      EXPECT_EQ(info.damaged_at_block, c.present);
    }
    EXPECT_EQ(info.file_size, c.size);
  }
  // Cut inside the header: the header's refusal.
  EXPECT_EQ(orlex_inspect_buffer(image.data(), 30, &info), ORLEX_CONTAINER_HEADER_CUT);
  EXPECT_EQ(orlex_inspect_buffer(image.data(), 3, &info), ORLEX_NOT_ORLEX);
}

TEST(Inspect, DamagedLengthsAreToldNeverFollowed) {
  const Bytes intact = encoded_sample(false);
  orlex_info info;
  orlex_info_init(&info);
  ASSERT_EQ(orlex_inspect_buffer(intact.data(), intact.size(), &info), ORLEX_OK);
  const Walk w = walk_of(intact, info);
  const size_t third = w.header_size + w.records[0] + w.records[1];
  for (const uint32_t bad :
       {0u, 7u, 0xffffffffu, 4723977u, static_cast<uint32_t>(intact.size() - third + 1)}) {
    Bytes image = intact;
    std::memcpy(image.data() + third, &bad, 4);
    // A copy that ends where the file ends: a read past it is an error the sanitizers see.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size()]);
    std::memcpy(exact.get(), image.data(), image.size());
    ASSERT_EQ(orlex_inspect_buffer(exact.get(), image.size(), &info), ORLEX_OK) << bad;
    EXPECT_EQ(info.damaged_length, 1) << bad;
    EXPECT_EQ(info.damaged_at_block, 2u) << bad;
    EXPECT_EQ(info.blocks_present, 2u) << bad;
    EXPECT_EQ(info.total_records, uint64_t{w.records[0]} + w.records[1]);
    EXPECT_EQ(info.trailing_size, 0u);
  }
}

TEST(Inspect, HeaderRefusals) {
  Bytes image = encoded_sample(false);
  orlex_info info;
  orlex_info_init(&info);
  image[11] = 2;  // the mode byte
  EXPECT_EQ(orlex_inspect_buffer(image.data(), image.size(), &info), ORLEX_CONTAINER_BAD_MODE);
  image[0] = 'X';
  EXPECT_EQ(orlex_inspect_buffer(image.data(), image.size(), &info), ORLEX_NOT_ORLEX);
}

// ---- structs that carry their size ----

// A caller built against another layout: an older one (shorter, its fields taken, the rest the
// defaults), a newer one (longer: taken while the fields this library does not know are zero),
// and structs that were never set up.
TEST(StructSize, OlderAndNewerLayoutsAreTakenUnsetOnesRefused) {
  const Bytes& wav = sample_wav();
  const Bytes coded = encoded_sample(true);
  struct Newer {
    orlex_encode_options known;
    uint64_t added[2];
  };
  struct Case {
    size_t size;
    uint64_t added;  // the value of the newer layout's field
    orlex_status result;
  } cases[] = {
      {sizeof(orlex_encode_options), 0, ORLEX_OK},
      {sizeof(Newer), 0, ORLEX_OK},
      {sizeof(Newer), 1, ORLEX_INVALID_ARGUMENT},  // asks for what this library cannot do
      {0, 0, ORLEX_INVALID_ARGUMENT},              // never set up by its _init call
      {offsetof(orlex_encode_options, fast), 0, ORLEX_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " added " << c.added);
    Newer n{};
    orlex_encode_options_init(&n.known);
    n.known.fast = 1;
    n.known.struct_size = c.size;
    n.added[1] = c.added;
    uint8_t* out = nullptr;
    size_t out_size = 0;
    ASSERT_EQ(orlex_encode_buffer_with(wav.data(), wav.size(), &n.known, &out, &out_size),
              c.result);
    if (c.result == ORLEX_OK) {
      EXPECT_EQ(Bytes(out, out + out_size), coded);  // fast was read
      orlex_free(out);
    }
    HostOutput streamed;
    EXPECT_EQ(encode_host(wav, streamed, n.known), c.result);
  }
  orlex_decode_options d;
  orlex_decode_options_init(&d);
  d.struct_size = 0;
  uint8_t* out = nullptr;
  size_t out_size = 0;
  EXPECT_EQ(orlex_decode_buffer_with(coded.data(), coded.size(), &d, &out, &out_size),
            ORLEX_INVALID_ARGUMENT);
  EXPECT_EQ(orlex_decode_file_with("in.orlex", "out.wav", &d), ORLEX_INVALID_ARGUMENT);

  // A result is written no further than this library's layout: a newer caller's added fields
  // keep what its _init put there. A layout shorter than the first is refused.
  struct Longer {
    orlex_info info;
    uint8_t added[8];
  } longer;
  std::memset(&longer, 0xAB, sizeof longer);
  longer.info.struct_size = sizeof longer;
  ASSERT_EQ(orlex_inspect_buffer(coded.data(), coded.size(), &longer.info), ORLEX_OK);
  EXPECT_EQ(longer.info.struct_size, sizeof longer);
  EXPECT_EQ(longer.info.mode, 1);
  EXPECT_EQ(longer.info.blocks, 5u);
  EXPECT_EQ(Bytes(longer.added, longer.added + 8), Bytes(8, 0xAB));
  longer.info.struct_size = offsetof(orlex_info, damaged_at_block);
  EXPECT_EQ(orlex_inspect_buffer(coded.data(), coded.size(), &longer.info), ORLEX_INVALID_ARGUMENT);
  orlex_info unset{};
  EXPECT_EQ(orlex_inspect_buffer(coded.data(), coded.size(), &unset), ORLEX_INVALID_ARGUMENT);
}

// The fields added after the first layouts: read where the caller's layout has them, not past it.
TEST(StructSize, ThePlainHeaderAndTheInfoTagsStandAfterTheFirstLayouts) {
  const Bytes& canonical = sample_wav();
  Bytes junk_first(canonical.begin(), canonical.begin() + 12);  // JUNK before the format chunk
  const uint8_t junk[8] = {'J', 'U', 'N', 'K', 4, 0, 0, 0};
  junk_first.insert(junk_first.end(), std::begin(junk), std::end(junk));
  junk_first.resize(junk_first.size() + 4);
  junk_first.insert(junk_first.end(), canonical.begin() + 12, canonical.end());
  orlex_encode_options o;
  orlex_encode_options_init(&o);
  o.plain_header = 1;
  HostOutput taken, first_layout;
  EXPECT_EQ(encode_host(junk_first, taken, o), ORLEX_OK);
  o.struct_size = offsetof(orlex_encode_options, plain_header);  // a caller of the first layout
  EXPECT_EQ(encode_host(junk_first, first_layout, o), ORLEX_WAV_CHUNK_BEFORE_FORMAT);

  orlex_info info;
  std::memset(&info, 0xAB, sizeof info);
  info.struct_size = offsetof(orlex_info, audio_digest);
  ASSERT_EQ(orlex_inspect_buffer(taken.bytes.data(), taken.bytes.size(), &info), ORLEX_OK);
  EXPECT_EQ(info.audio_digest_known, static_cast<int>(0xABABABAB));  // not written
  orlex_info_init(&info);
  ASSERT_EQ(orlex_inspect_buffer(taken.bytes.data(), taken.bytes.size(), &info), ORLEX_OK);
  EXPECT_EQ(info.audio_digest_known, 1);
}

// The buffer calls take the options of the others: level, progress and cancel.
TEST(BufferCalls, TakeLevelProgressAndCancel) {
  const Bytes& wav = sample_wav();
  orlex_encode_options eo = encode_options(false, 2);
  eo.level = ORLEX_LEVEL_CHEAP;
  HostOutput streamed;
  ASSERT_EQ(encode_host(wav, streamed, eo), ORLEX_OK);
  ProgressLog log;
  eo.progress = &ProgressLog::report;
  eo.progress_context = &log;
  uint8_t* out = nullptr;
  size_t out_size = 0;
  ASSERT_EQ(orlex_encode_buffer_with(wav.data(), wav.size(), &eo, &out, &out_size), ORLEX_OK);
  EXPECT_EQ(Bytes(out, out + out_size), streamed.bytes);
  orlex_free(out);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.back(), std::make_pair(uint64_t{wav.size()}, uint64_t{wav.size()}));

  ProgressLog cancel;
  cancel.cancel_on = 2;
  orlex_decode_options d = decode_options(2, &cancel);
  out = nullptr;
  EXPECT_EQ(
      orlex_decode_buffer_with(streamed.bytes.data(), streamed.bytes.size(), &d, &out, &out_size),
      ORLEX_CANCELLED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(orlex_encode_buffer_with(wav.data(), wav.size(), nullptr, nullptr, &out_size),
            ORLEX_INVALID_ARGUMENT);
  eo.level = ORLEX_LEVEL_BEST + 1;
  EXPECT_EQ(orlex_encode_buffer_with(wav.data(), wav.size(), &eo, &out, &out_size),
            ORLEX_INVALID_ARGUMENT);
}

// A decode to memory puts each block's samples straight where they belong in the image: it gives
// what a decode into a file gives, damage, cuts and trailing bytes included, at any thread count.
TEST(BufferCalls, DecodeAsIntoAFileWhateverTheImage) {
  const Bytes intact = encoded_sample(false);
  struct Case {
    const char* name;
    size_t at;    // where the image is changed
    size_t drop;  // bytes removed there (0: one byte flipped instead)
    size_t keep;  // the image cut to this many bytes (0: not cut)
  };
  const size_t n = intact.size();
  const Case cases[] = {
      {"intact", 0, 0, n},
      {"a damaged block", n / 2, 0, n},
      {"bytes lost inside a record", n / 3, 4000, n},
      {"the last record damaged", n - 300, 0, n},
      {"cut inside the blocks", 0, 0, n * 3 / 5},
  };
  struct Damage {
    std::mutex mutex;
    std::vector<uint32_t> blocks;
    static void add(void* self, uint32_t block, uint32_t) {
      auto* d = static_cast<Damage*>(self);
      const std::lock_guard<std::mutex> lock(d->mutex);
      d->blocks.push_back(block);
    }
  };
  TempDir dir;
  for (const Case& c : cases) {
    Bytes image(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(c.keep));
    if (c.at && c.drop) {
      image.erase(image.begin() + static_cast<std::ptrdiff_t>(c.at),
                  image.begin() + static_cast<std::ptrdiff_t>(c.at + c.drop));
    } else if (c.at) {
      image[c.at] ^= 0x5a;
    }
    write_file(dir / "in.orlex", image);
    for (const unsigned threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      Damage in_file, in_memory;
      orlex_decode_options o = decode_options(threads);
      o.on_damage = &Damage::add;
      o.damage_context = &in_file;
      std::filesystem::remove(dir / "out.wav");
      const orlex_status filed =
          orlex_decode_file_with((dir / "in.orlex").c_str(), (dir / "out.wav").c_str(), &o);
      EXPECT_EQ(filed == ORLEX_OK, c.at == 0 && c.keep == n);
      o.damage_context = &in_memory;
      uint8_t* out = nullptr;
      size_t out_size = 0;
      EXPECT_EQ(orlex_decode_buffer_with(image.data(), image.size(), &o, &out, &out_size), filed);
      EXPECT_TRUE(Bytes(out, out + out_size) == read_file(dir / "out.wav"));
      EXPECT_EQ(in_memory.blocks, in_file.blocks);
      orlex_free(out);
    }
  }
}

// ---- version, statuses, the C++ layer ----

TEST(Version, OneNumberEverywhere) {
  // The functions answer for the library, the macros for the header this test was compiled with;
  // both must agree with the project's version.
  EXPECT_STREQ(orlex_version_string(), ORLEX_PROJECT_VERSION);
  EXPECT_STREQ(ORLEX_VERSION_STRING, ORLEX_PROJECT_VERSION);
  EXPECT_EQ(orlex_version_number(), unsigned{ORLEX_VERSION_NUMBER});
  // Joins the three parts as text, so 1, 2 and 3 would give "1.2.3", to catch a part that was
  // changed without the string.
  const std::string text = std::to_string(ORLEX_VERSION_MAJOR) + "." +
                           std::to_string(ORLEX_VERSION_MINOR) + "." +
                           std::to_string(ORLEX_VERSION_PATCH);
  EXPECT_EQ(text, ORLEX_PROJECT_VERSION);
}

TEST(Status, NewStatusesHaveTheirOwnLinesAndOldNamesKeepTheirValues) {
  const std::string invalid = orlex_status_message(ORLEX_INVALID_ARGUMENT);
  for (const orlex_status s : {ORLEX_CANCELLED, ORLEX_READ_FAILED, ORLEX_WRITE_FAILED})
    EXPECT_NE(orlex_status_message(s), invalid);
  EXPECT_EQ(ORLEX_CONTAINER_COULD_NOT_READ, 30);
  EXPECT_EQ(ORLEX_CONTAINER_HEADER_CUT, 32);
  EXPECT_EQ(ORLEX_CONTAINER_TOO_LARGE, 37);
  EXPECT_EQ(ORLEX_INVALID_ARGUMENT, 55);  // the new ones follow it, part of the binary interface
  EXPECT_EQ(ORLEX_CANCELLED, 56);
  EXPECT_EQ(ORLEX_READ_FAILED, 57);
  EXPECT_EQ(ORLEX_WRITE_FAILED, 58);
  EXPECT_STREQ(orlex_status_message(ORLEX_CONTAINER_HEADER_CUT), "The ORLEX header is cut short!");
}

TEST(CppLayer, StreamsOverStdFunctionAndHostExceptionsComeBack) {
  const Bytes& wav = sample_wav();
  size_t at = 0;
  Bytes coded;
  const api::ReadFn read = [&](void* buffer, size_t size) {
    const size_t n = std::min(size, wav.size() - at);
    std::memcpy(buffer, wav.data() + at, n);
    at += n;
    return static_cast<long long>(n);
  };
  const api::WriteFn write = [&](const void* buffer, size_t size) {
    coded.insert(coded.end(), static_cast<const uint8_t*>(buffer),
                 static_cast<const uint8_t*>(buffer) + size);
    return true;
  };
  api::EncodeOptions two_threads;
  two_threads.threads = 2;
  ASSERT_EQ(api::encode_stream(read, write, two_threads), ORLEX_OK);
  EXPECT_EQ(coded, encoded_sample(false));

  struct HostError {};
  at = 0;
  const api::WriteFn throwing = [](const void*, size_t) -> bool { throw HostError{}; };
  EXPECT_THROW(api::encode_stream(read, throwing), HostError);

  EXPECT_TRUE(api::converted(ORLEX_OK));
  EXPECT_FALSE(api::converted(ORLEX_DAMAGED));  // no success, though the output is complete
  EXPECT_TRUE(api::complete(ORLEX_DAMAGED));
  EXPECT_FALSE(api::complete(ORLEX_CANCELLED));

  std::vector<uint8_t> wav_out;
  EXPECT_EQ(api::decode_buffer(coded.data(), coded.size(), wav_out), ORLEX_OK);
  EXPECT_EQ(wav_out, wav);
  api::Image image;
  EXPECT_EQ(api::decode_buffer(coded.data(), coded.size(), image), ORLEX_OK);
  ASSERT_EQ(image.size, wav.size());
  EXPECT_EQ(std::memcmp(image.data.get(), wav.data(), wav.size()), 0);
  EXPECT_EQ(api::decode_buffer(wav.data(), wav.size(), image), ORLEX_NOT_ORLEX);
  EXPECT_EQ(image.size, wav.size());  // a failure leaves the image as it was

  // A progress function that asks to stop cancels the run.
  api::DecodeOptions options;
  int reports = 0;
  options.progress = [&](uint64_t, uint64_t) { return ++reports == 2; };
  size_t from = 0;
  const api::ReadFn read_coded = [&](void* buffer, size_t size) {
    const size_t n = std::min(size, coded.size() - from);
    std::memcpy(buffer, coded.data() + from, n);
    from += n;
    return static_cast<long long>(n);
  };
  const api::WriteFn drop = [](const void*, size_t) { return true; };
  EXPECT_EQ(api::decode_stream(read_coded, drop, options), ORLEX_CANCELLED);
  EXPECT_EQ(reports, 2);
}

}  // namespace
}  // namespace orlex::test
