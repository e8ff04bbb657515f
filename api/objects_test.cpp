// Tests of the decoder and encoder objects: reads and seeks against the PCM, damage, failing
// hosts, cancel, and the encoder's bytes against the encoder program's.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/format/bytes.h"
#include "common/io/status.h"
#include "encoder/sample_encoder.h"
#include "include/orlex/orlex.h"
#include "include/orlex/orlex.hpp"
#include "tests/support/run_program.h"
#include "tests/support/wav_image.h"

namespace orlex::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kBlockPairs = 262144;

// Blocks enough for decoding ahead, a last block longer than the others, an extra chunk,
// trailing bytes and a half pair at the end of the data.
constexpr uint32_t kDataSize = 4 * 1048576 + 3 * 65536 + 2;
const Bytes& object_wav() {
  static const Bytes wav = make_wav({.data_size = kDataSize,
                                     .signal = Signal::music,
                                     .extra_tag = "LIST",
                                     .extra_size = 26,
                                     .trailing = 13});
  return wav;
}
// A plain WAV image of `data_size` bytes of music. (Built field by field: GCC 12 warns of the
// fields a designated initializer leaves out.)
Bytes plain_wav(uint32_t data_size, uint32_t seed = 1) {
  test::WavSpec spec;
  spec.data_size = data_size;
  spec.seed = seed;
  return make_wav(spec);
}
constexpr size_t kPcmAt = 44 + 8 + 26;
constexpr uint64_t kPairs = kDataSize / 4;

int16_t sample_at(const Bytes& wav, uint64_t pair, int channel) {
  const size_t at = kPcmAt + 4 * pair + 2 * channel;
  return static_cast<int16_t>(wav[at] | wav[at + 1] << 8);
}

Bytes encode(const Bytes& wav, bool fast) {
  orlex_encode_options o;
  orlex_encode_options_init(&o);
  o.fast = fast;
  o.threads = 2;
  uint8_t* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(orlex_encode_buffer_with(wav.data(), wav.size(), &o, &out, &size), ORLEX_OK);
  Bytes image(out, out + size);
  orlex_free(out);
  return image;
}

const Bytes& object_image(bool fast) {
  static const Bytes normal = encode(object_wav(), false), quick = encode(object_wav(), true);
  return fast ? quick : normal;
}

// A host over memory: reads in uneven pieces, seeks where allowed, fails where asked.
struct Host {
  const Bytes* bytes = nullptr;
  uint64_t at = 0;
  unsigned calls = 0;
  uint64_t fail_read_at = UINT64_MAX;  // a read that would cover this byte returns -1
  bool fail_seek = false;

  static long long read(void* self, void* buffer, size_t size) {
    auto* h = static_cast<Host*>(self);
    const size_t piece = 1 + (++h->calls * 7919) % 65521;
    const size_t n = std::min<uint64_t>({size, piece, h->bytes->size() - h->at});
    if (h->at <= h->fail_read_at && h->at + n > h->fail_read_at) return -1;
    std::memcpy(buffer, h->bytes->data() + h->at, n);
    h->at += n;
    return static_cast<long long>(n);
  }
  static long long seek(void* self, long long offset, int whence) {
    auto* h = static_cast<Host*>(self);
    if (h->fail_seek) return -1;
    const long long base = whence == SEEK_SET   ? 0
                           : whence == SEEK_CUR ? static_cast<long long>(h->at)
                                                : static_cast<long long>(h->bytes->size());
    h->at = static_cast<uint64_t>(base + offset);
    return static_cast<long long>(h->at);
  }
};

enum class From { file, seekable_host, stream_host };

struct Opened {
  orlex_decoder* decoder = nullptr;
  Host host;
  TempDir dir;
  ~Opened() { orlex_decoder_close(decoder); }
};

orlex_status open(Opened& o, const Bytes& image, From from, const orlex_decoder_options& options) {
  if (from == From::file) {
    write_file(o.dir / "in.orlex", image);
    return orlex_decoder_open_file((o.dir / "in.orlex").c_str(), &options, &o.decoder);
  }
  o.host.bytes = &image;
  return orlex_decoder_open(&Host::read, from == From::seekable_host ? &Host::seek : nullptr,
                            &o.host, &options, &o.decoder);
}

orlex_decoder_options decoder_options(unsigned threads, bool check) {
  orlex_decoder_options o;
  orlex_decoder_options_init(&o);
  o.threads = threads;
  o.check = check;
  return o;
}

// Reads `pairs` pairs at the current position; expects them to be the WAV's.
void expect_read(orlex_decoder* d, uint64_t from, size_t pairs, orlex_status status = ORLEX_OK) {
  std::vector<int16_t> got(2 * pairs + 2, 12345);
  size_t n = 0;
  ASSERT_EQ(orlex_decoder_read(d, got.data(), pairs, &n), status) << "at " << from;
  const size_t expected = static_cast<size_t>(std::min<uint64_t>(pairs, kPairs - from));
  ASSERT_EQ(n, expected);
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(got[2 * i], sample_at(object_wav(), from + i, 0)) << "pair " << from + i;
    ASSERT_EQ(got[2 * i + 1], sample_at(object_wav(), from + i, 1)) << "pair " << from + i;
  }
  EXPECT_EQ(got[2 * n], 12345);  // nothing written past what was read
  EXPECT_EQ(orlex_decoder_tell(d), from + n);
}

struct ReadCase {
  bool fast;
  unsigned threads;
  bool check;
  From from;
};

class DecoderObject : public ::testing::TestWithParam<ReadCase> {};

// Front to back in uneven pieces, then seeks to the first, the last and any pair, to the end
// and past it, across block and frame boundaries.
TEST_P(DecoderObject, ReadsAndSeeksGiveTheSamplesOfTheWav) {
  const ReadCase c = GetParam();
  Opened o;
  ASSERT_EQ(open(o, object_image(c.fast), c.from, decoder_options(c.threads, c.check)), ORLEX_OK);
  orlex_decoder_info info;
  orlex_decoder_info_init(&info);
  ASSERT_EQ(orlex_decoder_get_info(o.decoder, &info), ORLEX_OK);
  EXPECT_EQ(info.sample_pairs, kPairs);
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(info.mode, c.fast ? 1 : 0);
  EXPECT_EQ(info.blocks, 4u);
  EXPECT_EQ(info.blocks_placed, c.from == From::stream_host ? 0u : 4u);
  EXPECT_EQ(info.checked, c.check ? 1 : 0);

  uint64_t at = 0;
  for (size_t piece : {1, 4095, 100000, 300000, 77}) {
    expect_read(o.decoder, at, piece);
    at += piece;
  }
  if (c.from == From::stream_host) {
    EXPECT_EQ(orlex_decoder_seek(o.decoder, at - 1), ORLEX_SEEK_FAILED);  // behind
    EXPECT_EQ(orlex_decoder_tell(o.decoder), at);
  }
  // Forward seeks (every source), inside a frame, across blocks, then backwards.
  std::vector<uint64_t> seeks = {at + 5000, 2 * kBlockPairs - 3, 3 * kBlockPairs + 4097,
                                 kPairs - 1};
  if (c.from != From::stream_host)
    seeks.insert(seeks.end(), {0, kBlockPairs, 7, kBlockPairs - 1, kPairs - 70000});
  for (const uint64_t to : seeks) {
    ASSERT_EQ(orlex_decoder_seek(o.decoder, to), ORLEX_OK) << to;
    expect_read(o.decoder, to, 70000);
  }
  // Reads that cover blocks whole (decoded straight into the buffer, side by side with
  // threads), alone or between parts of blocks, and all of the audio in one read.
  if (c.from != From::stream_host) {
    for (const auto& [to, pairs] :
         std::vector<std::pair<uint64_t, size_t>>{{kBlockPairs, kBlockPairs},
                                                  {kBlockPairs, kBlockPairs - 1},
                                                  {kBlockPairs - 1, 2 * kBlockPairs + 2},
                                                  {0, kPairs}}) {
      ASSERT_EQ(orlex_decoder_seek(o.decoder, to), ORLEX_OK) << to;
      expect_read(o.decoder, to, pairs);
    }
  }
  // At the end: nothing more; past it: refused, the position kept.
  size_t n = 99;
  int16_t none[2];
  EXPECT_EQ(orlex_decoder_read(o.decoder, none, 1, &n), ORLEX_OK);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(orlex_decoder_seek(o.decoder, kPairs), ORLEX_OK);
  EXPECT_EQ(orlex_decoder_seek(o.decoder, kPairs + 1), ORLEX_SEEK_FAILED);
  EXPECT_EQ(orlex_decoder_tell(o.decoder), kPairs);
  EXPECT_EQ(orlex_decoder_read(o.decoder, none, 1, &n), ORLEX_OK);
  EXPECT_EQ(n, 0u);
}

INSTANTIATE_TEST_SUITE_P(ModesThreadsChecksSources, DecoderObject,
                         ::testing::Values(ReadCase{false, 1, true, From::file},
                                           ReadCase{true, 1, true, From::file},
                                           ReadCase{false, 3, true, From::file},
                                           ReadCase{false, 1, false, From::file},
                                           ReadCase{true, 1, false, From::file},
                                           ReadCase{false, 2, true, From::seekable_host},
                                           ReadCase{true, 1, false, From::seekable_host},
                                           ReadCase{false, 1, true, From::stream_host},
                                           ReadCase{true, 4, true, From::stream_host},
                                           ReadCase{false, 1, false, From::stream_host}));

// Floats are the int16 samples over 32768, for every way a read goes (a block in part or whole,
// on the calling thread or a worker, checked or not), damaged blocks included.
TEST(DecoderObjectFloat, FloatsAreTheSamplesOver32768) {
  Bytes damaged = object_image(false);
  damaged[damaged.size() / 2] ^= 0x21;
  for (const bool hurt : {false, true}) {
    for (const unsigned threads : {1u, 3u}) {
      for (const bool check : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << "damaged " << hurt << " threads " << threads << " check " << check);
        const Bytes& image = hurt ? damaged : object_image(false);
        Opened ints, floats;
        ASSERT_EQ(open(ints, image, From::file, decoder_options(threads, check)), ORLEX_OK);
        ASSERT_EQ(open(floats, image, From::file, decoder_options(threads, check)), ORLEX_OK);
        for (const auto& [from, pairs] : std::vector<std::pair<uint64_t, size_t>>{
                 {0, kPairs}, {kBlockPairs - 5, kBlockPairs + 10}, {kPairs - 3, 3}}) {
          std::vector<int16_t> want(2 * pairs);
          std::vector<float> got(2 * pairs + 1, 7.0f);
          size_t n = 0, m = 0;
          ASSERT_EQ(orlex_decoder_seek(ints.decoder, from), ORLEX_OK);
          ASSERT_EQ(orlex_decoder_seek(floats.decoder, from), ORLEX_OK);
          const orlex_status status = orlex_decoder_read(ints.decoder, want.data(), pairs, &n);
          EXPECT_EQ(orlex_decoder_read_float(floats.decoder, got.data(), pairs, &m), status);
          ASSERT_EQ(m, n);
          for (size_t i = 0; i < 2 * n; ++i)
            ASSERT_EQ(got[i], static_cast<float>(want[i]) / 32768.0f) << "sample " << i;
          EXPECT_EQ(got[2 * n], 7.0f);  // nothing written past what was read
        }
      }
    }
  }
  EXPECT_EQ(orlex_decoder_read_float(nullptr, nullptr, 0, nullptr), ORLEX_INVALID_ARGUMENT);
}

std::vector<int16_t> samples_of(const Bytes& wav, size_t pcm_at);

// What decode_buffer makes of a damaged image: the reference for the object's samples.
Bytes decoded_pcm(const Bytes& image) {
  uint8_t* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(orlex_decode_buffer(image.data(), image.size(), 1, nullptr, nullptr, &out, &size),
            ORLEX_DAMAGED);
  Bytes pcm(out + kPcmAt, out + kPcmAt + 4 * kPairs);
  orlex_free(out);
  return pcm;
}

struct DamageLog {
  std::vector<uint32_t> blocks;
  static void note(void* self, uint32_t block, uint32_t) {
    static_cast<DamageLog*>(self)->blocks.push_back(block);
  }
};

// Offsets of the records of an image (after its header).
std::vector<size_t> record_offsets(const Bytes& image) {
  std::vector<size_t> at;
  size_t p = 52 + 26;
  for (int b = 0; b < 4; ++b) {
    at.push_back(p);
    p += image[p] | image[p + 1] << 8 | image[p + 2] << 16 | size_t{image[p + 3]} << 24;
  }
  return at;
}

// A damaged frame: the block is told once, read as decode_buffer writes it, and never lends its
// place to another; a record length that breaks the chain leaves the blocks after it unplaced,
// all zeros and damaged. With check off a read that does not reach the damaged frame is sound.
TEST(DecoderObjectDamage, DamagedBlocksAreToldAndNeverMisplaced) {
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    Bytes image = object_image(false);
    const std::vector<size_t> at = record_offsets(image);
    image[at[1] + 8 + 20000] ^= 0x5A;  // inside block 1, some frames in
    const Bytes reference = decoded_pcm(image);

    for (const bool check : {true, false}) {
      DamageLog log;
      orlex_decoder_options options = decoder_options(threads, check);
      options.on_damage = &DamageLog::note;
      options.damage_context = &log;
      Opened o;
      ASSERT_EQ(open(o, image, From::file, options), ORLEX_OK);
      std::vector<int16_t> all(2 * kPairs);
      size_t n = 0;
      EXPECT_EQ(orlex_decoder_read(o.decoder, all.data(), kPairs, &n), ORLEX_DAMAGED);
      ASSERT_EQ(n, kPairs);
      EXPECT_EQ(log.blocks, std::vector<uint32_t>{1});
      if (check) {
        EXPECT_EQ(std::memcmp(all.data(), reference.data(), reference.size()), 0);
      }
      for (uint64_t p = 0; p < kPairs; p += 997) {
        if (p / kBlockPairs == 1) continue;
        ASSERT_EQ(all[2 * p], sample_at(object_wav(), p, 0)) << p;
      }
      // Again: told no more; the blocks around it read sound.
      ASSERT_EQ(orlex_decoder_seek(o.decoder, kBlockPairs + 10), ORLEX_OK);
      EXPECT_EQ(orlex_decoder_read(o.decoder, all.data(), 100, &n),
                check ? ORLEX_DAMAGED : ORLEX_OK);
      EXPECT_EQ(log.blocks.size(), 1u);
      ASSERT_EQ(orlex_decoder_seek(o.decoder, 2 * kBlockPairs), ORLEX_OK);
      expect_read(o.decoder, 2 * kBlockPairs, 1000);
    }

    // Record 2's length made implausible. A file: the record after it is found and its place
    // proved by the lengths to the end, so only block 2 is damage, read as decode_buffer writes
    // it. A stream read front to back cannot look ahead: blocks 2 and 3 are zeros and damage.
    Bytes broken = object_image(false);
    broken[at[2] + 3] = 0x7F;
    const Bytes broken_reference = decoded_pcm(broken);
    for (const From from : {From::file, From::stream_host}) {
      SCOPED_TRACE(static_cast<int>(from));
      DamageLog log;
      orlex_decoder_options options = decoder_options(threads, true);
      options.on_damage = &DamageLog::note;
      options.damage_context = &log;
      Opened o;
      ASSERT_EQ(open(o, broken, from, options), ORLEX_OK);
      expect_read(o.decoder, 0, 2 * kBlockPairs);
      std::vector<int16_t> rest(2 * (kPairs - 2 * kBlockPairs), 1);
      size_t n = 0;
      EXPECT_EQ(orlex_decoder_read(o.decoder, rest.data(), kPairs, &n), ORLEX_DAMAGED);
      EXPECT_EQ(n, kPairs - 2 * kBlockPairs);
      orlex_decoder_info info;
      orlex_decoder_info_init(&info);
      ASSERT_EQ(orlex_decoder_get_info(o.decoder, &info), ORLEX_OK);
      EXPECT_EQ(info.blocks_placed, from == From::file ? 4u : 2u);
      if (from == From::file) {
        EXPECT_EQ(log.blocks, std::vector<uint32_t>{2});
        EXPECT_EQ(std::memcmp(rest.data(), broken_reference.data() + 4 * 2 * kBlockPairs,
                              4 * rest.size() / 2),
                  0);
        for (uint64_t p = 3 * kBlockPairs; p < kPairs; p += 101)
          ASSERT_EQ(rest[2 * (p - 2 * kBlockPairs)], sample_at(object_wav(), p, 0)) << p;
      } else {
        EXPECT_EQ(log.blocks, (std::vector<uint32_t>{2, 3}));
        EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](int16_t v) { return v == 0; }));
      }
    }
  }
}

// Damage that misplaced blocks in the past (a length covering the next record, bytes inserted
// or deleted at a record's start): every block the object does not report holds its own
// samples, from a file and from a stream. Unchecked, the frames of the damaged record itself
// may decode to wrong samples unseen (that is what the checksum is for): there, the blocks
// after it are judged.
TEST(DecoderObjectDamage, UnreportedBlocksHoldTheirOwnSamples) {
  const Bytes& intact = object_image(false);
  const std::vector<size_t> at = record_offsets(intact);
  const auto length_at = [&](size_t p) {
    return intact[p] | intact[p + 1] << 8 | intact[p + 2] << 16 | size_t{intact[p + 3]} << 24;
  };
  struct Damaged {
    std::string name;
    Bytes image;
    uint32_t hit;  // the block whose bytes the damage changed
  };
  std::vector<Damaged> damaged;
  {
    Bytes b = intact;  // record 1's length covers record 2 too
    const uint32_t both = static_cast<uint32_t>(length_at(at[1]) + length_at(at[2]));
    for (int i = 0; i < 4; ++i) b[at[1] + i] = static_cast<uint8_t>(both >> (8 * i));
    damaged.push_back({"covering", b, 1});
  }
  {
    Bytes b = intact;
    b.insert(b.begin() + static_cast<ptrdiff_t>(at[1]), 8, 0x33);
    damaged.push_back({"inserted", b, 0});
  }
  {
    Bytes b = intact;
    b.erase(b.begin() + static_cast<ptrdiff_t>(at[2]) - 2,
            b.begin() + static_cast<ptrdiff_t>(at[2]) + 2);
    damaged.push_back({"deleted", b, 1});
  }
  for (const auto& [name, image, hit] : damaged) {
    for (const From from : {From::file, From::stream_host}) {
      for (const bool check : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << name << " from " << static_cast<int>(from) << " check " << check);
        DamageLog log;
        orlex_decoder_options options = decoder_options(2, check);
        options.on_damage = &DamageLog::note;
        options.damage_context = &log;
        Opened o;
        ASSERT_EQ(open(o, image, from, options), ORLEX_OK);
        std::vector<int16_t> all(2 * kPairs);
        size_t n = 0;
        EXPECT_EQ(orlex_decoder_read(o.decoder, all.data(), kPairs, &n), ORLEX_DAMAGED);
        ASSERT_EQ(n, kPairs);
        EXPECT_FALSE(log.blocks.empty());
        for (uint64_t p = 0; p < kPairs; ++p) {
          const uint32_t block = static_cast<uint32_t>(std::min<uint64_t>(p / kBlockPairs, 3));
          if (std::find(log.blocks.begin(), log.blocks.end(), block) != log.blocks.end()) continue;
          if (!check && block <= hit) continue;
          ASSERT_EQ(all[2 * p], sample_at(object_wav(), p, 0)) << "pair " << p;
          ASSERT_EQ(all[2 * p + 1], sample_at(object_wav(), p, 1)) << "pair " << p;
        }
      }
    }
  }
}

// Reads of whole blocks on more threads than a round of them needs decode the last ones in
// parts side by side: the samples, the status and the blocks told are those of whole-block
// decodes, damage in a part's first or last frame, or in the checksum only, included, in int16
// and in float, in both modes; a file of one block, read whole, is shared by all threads too.
TEST(DecoderObjectDamage, BlocksDecodedInPartsAreWholeBlocks) {
  for (const bool fast : {false, true}) {
    const Bytes& intact = object_image(fast);
    const std::vector<size_t> at = record_offsets(intact);
    struct Hurt {
      const char* name;
      size_t byte;  // 0: none
      uint32_t block;
    };
    for (const Hurt& hurt : {Hurt{"none", 0, 0}, Hurt{"first frame", at[3] + 8 + 40, 3},
                             Hurt{"a middle frame", at[3] + 8 + 300000, 3},
                             Hurt{"last frame", at[3] - 30, 2}, Hurt{"checksum", at[1] + 5, 1}}) {
      Bytes image = intact;
      if (hurt.byte) image[hurt.byte] ^= 0x5A;
      const Bytes reference = hurt.byte ? decoded_pcm(image) : Bytes{};
      for (const unsigned threads : {1u, 2u, 3u, 5u, 8u}) {
        for (const uint64_t from_block : {0u, 1u}) {
          SCOPED_TRACE(testing::Message()
                       << hurt.name << " threads " << threads << " from block " << from_block);
          DamageLog log;
          orlex_decoder_options options = decoder_options(threads, true);
          options.on_damage = &DamageLog::note;
          options.damage_context = &log;
          Opened ints, floats;
          ASSERT_EQ(open(ints, image, From::file, options), ORLEX_OK);
          ASSERT_EQ(open(floats, image, From::file, decoder_options(threads, true)), ORLEX_OK);
          const uint64_t from = from_block * kBlockPairs;
          const size_t pairs = static_cast<size_t>(kPairs - from);
          std::vector<int16_t> got(2 * pairs + 1, 12345);
          std::vector<float> floated(2 * pairs);
          size_t n = 0, m = 0;
          ASSERT_EQ(orlex_decoder_seek(ints.decoder, from), ORLEX_OK);
          ASSERT_EQ(orlex_decoder_seek(floats.decoder, from), ORLEX_OK);
          const bool told = hurt.byte && hurt.block >= from_block;
          EXPECT_EQ(orlex_decoder_read(ints.decoder, got.data(), pairs, &n),
                    told ? ORLEX_DAMAGED : ORLEX_OK);
          EXPECT_EQ(orlex_decoder_read_float(floats.decoder, floated.data(), pairs, &m),
                    told ? ORLEX_DAMAGED : ORLEX_OK);
          ASSERT_EQ(n, pairs);
          ASSERT_EQ(m, pairs);
          EXPECT_EQ(got[2 * pairs], 12345);
          EXPECT_EQ(log.blocks, told ? std::vector<uint32_t>{hurt.block} : std::vector<uint32_t>{});
          for (size_t i = 0; i < pairs; ++i) {
            for (int c = 0; c < 2; ++c) {
              const uint64_t pair = from + i;
              const int16_t want = hurt.byte
                                       ? static_cast<int16_t>(reference[4 * pair + 2 * c] |
                                                              reference[4 * pair + 2 * c + 1] << 8)
                                       : sample_at(object_wav(), pair, c);
              ASSERT_EQ(got[2 * i + c], want) << "pair " << pair;
              ASSERT_EQ(floated[2 * i + c], static_cast<float>(want) / 32768.0f) << "pair " << pair;
            }
          }
        }
      }
    }
  }
  for (const bool fast : {false, true}) {
    const Bytes wav = plain_wav(3 * 65536 + 8, 7);  // one short block
    const std::vector<int16_t> want = samples_of(wav, 44);
    Opened o;
    ASSERT_EQ(open(o, encode(wav, fast), From::file, decoder_options(8, true)), ORLEX_OK);
    std::vector<int16_t> got(want.size());
    size_t n = 0;
    EXPECT_EQ(orlex_decoder_read(o.decoder, got.data(), want.size() / 2, &n), ORLEX_OK);
    EXPECT_EQ(n, want.size() / 2);
    EXPECT_EQ(got, want) << "fast " << fast;
  }
}

// Blocks decoded in parts have their records read, and their frames found, on the workers, and
// the job that ends a block's last piece checks it: a record whose frames cannot be found, a
// length field that moves the records after it, a record cut short, each read on 3 and 8
// threads (every block in parts on 8) gives what one thread gives, as ints and as floats; so
// does a file cut after it was opened.
TEST(DecoderObjectDamage, DamagedRecordsOfBlocksInPartsReadAsOnOneThread) {
  const Bytes& intact = object_image(false);
  const std::vector<size_t> at = record_offsets(intact);
  struct Case {
    std::string name;
    Bytes image;
  };
  std::vector<Case> cases;
  for (const size_t k : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 40u}) {  // the first frame's sections
    Bytes image = intact;
    image[at[2] + 8 + k] ^= 0x5A;
    cases.push_back({"block 2, byte " + std::to_string(k) + " of its frames", image});
  }
  for (const int delta : {-3, 3}) {
    Bytes image = intact;
    image[at[2]] = static_cast<uint8_t>(image[at[2]] + delta);
    cases.push_back({"block 2's length " + std::to_string(delta), image});
  }
  for (const size_t cut : {at[2] + 5000, at[3] + 300000})
    cases.push_back({"cut at " + std::to_string(cut),
                     Bytes(intact.begin(), intact.begin() + static_cast<ptrdiff_t>(cut))});
  struct Read {
    orlex_status status;
    std::vector<uint32_t> told;
    std::vector<int16_t> ints;
    std::vector<float> floats;
  };
  const auto read = [](const Bytes& image, unsigned threads, uint64_t from) {
    Read r;
    DamageLog log;
    orlex_decoder_options options = decoder_options(threads, true);
    options.on_damage = &DamageLog::note;
    options.damage_context = &log;
    Opened ints, floats;
    EXPECT_EQ(open(ints, image, From::file, options), ORLEX_OK);
    EXPECT_EQ(open(floats, image, From::file, decoder_options(threads, true)), ORLEX_OK);
    if (!ints.decoder || !floats.decoder) return r;
    const size_t pairs = static_cast<size_t>(kPairs - from);
    r.ints.assign(2 * pairs, 12345);
    r.floats.assign(2 * pairs, 2.0f);
    size_t n = 0, m = 0;
    EXPECT_EQ(orlex_decoder_seek(ints.decoder, from), ORLEX_OK);
    EXPECT_EQ(orlex_decoder_seek(floats.decoder, from), ORLEX_OK);
    r.status = orlex_decoder_read(ints.decoder, r.ints.data(), pairs, &n);
    EXPECT_EQ(orlex_decoder_read_float(floats.decoder, r.floats.data(), pairs, &m), r.status);
    EXPECT_EQ(n, pairs);
    EXPECT_EQ(m, pairs);
    r.told = log.blocks;
    return r;
  };
  // A file cut after it was opened: records the plan placed come short on the workers.
  const auto read_cut = [&intact, &at](unsigned threads) {
    Opened o;
    EXPECT_EQ(open(o, intact, From::file, decoder_options(threads, true)), ORLEX_OK);
    std::filesystem::resize_file(o.dir / "in.orlex", at[2] + 5000);
    std::vector<int16_t> got(2 * kPairs, 12345);
    size_t n = 0;
    EXPECT_EQ(orlex_decoder_read(o.decoder, got.data(), kPairs, &n), ORLEX_DAMAGED);
    EXPECT_EQ(n, kPairs);
    return got;
  };
  const std::vector<int16_t> cut_one = read_cut(1);
  for (const unsigned threads : {3u, 8u})
    EXPECT_TRUE(read_cut(threads) == cut_one) << "cut after opening, threads " << threads;
  for (const Case& c : cases) {
    for (const uint64_t from : {uint64_t{0}, 2 * kBlockPairs}) {
      const Read one = read(c.image, 1, from);
      EXPECT_EQ(one.status, ORLEX_DAMAGED) << c.name;
      for (const unsigned threads : {3u, 8u}) {
        SCOPED_TRACE(testing::Message() << c.name << ", threads " << threads << ", from " << from);
        const Read many = read(c.image, threads, from);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.told, one.told);
        EXPECT_TRUE(many.ints == one.ints);
        EXPECT_TRUE(many.floats == one.floats);
      }
    }
  }
}

// A cut file: the blocks past the end are damage and zeros, the ones before it sound.
TEST(DecoderObjectDamage, CutFileReadsWhatItHolds) {
  const Bytes& whole = object_image(true);
  const std::vector<size_t> at = record_offsets(whole);
  for (const size_t cut : {at[2], at[2] + 5000}) {
    const Bytes image(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
    for (const From from : {From::file, From::stream_host}) {
      Opened o;
      ASSERT_EQ(open(o, image, from, decoder_options(1, true)), ORLEX_OK);
      expect_read(o.decoder, 0, 2 * kBlockPairs);
      std::vector<int16_t> rest(2 * kBlockPairs);
      size_t n = 0;
      EXPECT_EQ(orlex_decoder_read(o.decoder, rest.data(), kBlockPairs, &n), ORLEX_DAMAGED);
      EXPECT_EQ(n, kBlockPairs);
      EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](int16_t v) { return v == 0; }));
    }
  }
}

// Failing hosts and refusals: at open, the header's refusal or the host's failure; in a read,
// the failure, which then stays; arguments checked.
TEST(DecoderObjectHost, FailuresAreToldAndStay) {
  const Bytes& image = object_image(false);
  const orlex_decoder_options options = decoder_options(1, true);
  {
    Opened o;
    o.host.fail_seek = true;
    EXPECT_EQ(open(o, image, From::seekable_host, options), ORLEX_SEEK_FAILED);
    EXPECT_EQ(o.decoder, nullptr);
  }
  {
    Opened o;
    o.host.fail_read_at = 20;
    EXPECT_EQ(open(o, image, From::stream_host, options), ORLEX_READ_FAILED);
  }
  {
    Opened o;
    const Bytes wav = object_wav();
    EXPECT_EQ(open(o, wav, From::file, options), ORLEX_NOT_ORLEX);
    EXPECT_EQ(orlex_decoder_open_file((o.dir / "none").c_str(), &options, &o.decoder),
              ORLEX_CONTAINER_COULD_NOT_READ);
    EXPECT_EQ(o.decoder, nullptr);
  }
  for (const From from : {From::seekable_host, From::stream_host}) {
    Opened o;
    o.host.fail_read_at = record_offsets(image)[1] + 100;
    ASSERT_EQ(open(o, image, from, options), ORLEX_OK);
    std::vector<int16_t> buffer(2 * 2 * kBlockPairs);
    size_t n = 0;
    EXPECT_EQ(orlex_decoder_read(o.decoder, buffer.data(), 2 * kBlockPairs, &n), ORLEX_READ_FAILED);
    EXPECT_EQ(n, kBlockPairs);  // block 0 came before the failure
    EXPECT_EQ(orlex_decoder_seek(o.decoder, 0), ORLEX_READ_FAILED);
    EXPECT_EQ(orlex_decoder_read(o.decoder, buffer.data(), 1, &n), ORLEX_READ_FAILED);
  }
  orlex_decoder_options unset{};
  orlex_decoder* d = nullptr;
  Host host{&image};
  EXPECT_EQ(orlex_decoder_open(&Host::read, &Host::seek, &host, &unset, &d),
            ORLEX_INVALID_ARGUMENT);
  EXPECT_EQ(orlex_decoder_open(nullptr, &Host::seek, &host, nullptr, &d), ORLEX_INVALID_ARGUMENT);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(orlex_decoder_read(nullptr, nullptr, 0, nullptr), ORLEX_INVALID_ARGUMENT);
  orlex_decoder_close(nullptr);
}

// The progress of a long read may stop it: what was read is kept and the position follows it,
// with blocks after it in flight whole or in parts (3 and 8 threads), which are then decoded
// again when a read reaches them.
TEST(DecoderObjectHost, ProgressCancelsARead) {
  for (const unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    Opened o;
    int calls = 0;
    orlex_decoder_options options = decoder_options(threads, true);
    options.progress = [](void* self, uint64_t, uint64_t) {
      return ++*static_cast<int*>(self) == 2 ? 1 : 0;
    };
    options.progress_context = &calls;
    ASSERT_EQ(open(o, object_image(false), From::file, options), ORLEX_OK);
    ASSERT_EQ(orlex_decoder_seek(o.decoder, 100), ORLEX_OK);
    std::vector<int16_t> buffer(2 * kPairs);
    size_t n = 0;
    EXPECT_EQ(orlex_decoder_read(o.decoder, buffer.data(), kPairs, &n), ORLEX_CANCELLED);
    EXPECT_EQ(n, 2 * kBlockPairs - 100);
    EXPECT_EQ(orlex_decoder_tell(o.decoder), 2 * kBlockPairs);
    // Nothing written into the buffer once the read returned.
    std::fill(buffer.begin() + static_cast<ptrdiff_t>(2 * n), buffer.end(), int16_t{777});
    calls = -100;
    expect_read(o.decoder, 2 * kBlockPairs, 1000);  // the object goes on
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(2 * n), buffer.end(),
                            [](int16_t v) { return v == 777; }));
    ASSERT_EQ(orlex_decoder_seek(o.decoder, kBlockPairs), ORLEX_OK);
    expect_read(o.decoder, kBlockPairs, static_cast<size_t>(kPairs - kBlockPairs));
  }
}

#if defined(__has_feature)
#define ORLEX_CLANG_TSAN __has_feature(thread_sanitizer)
#else
#define ORLEX_CLANG_TSAN 0
#endif

// The threads of this process now, by id.
std::set<std::string> threads_now() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(task.path().filename().string());
  return ids;
}

// A decoder closed leaves its workers to the next one of as many threads, which starts none;
// one of another count ends them first. A child forked after that decodes on threads of its own.
TEST(DecoderObjectThreads, WorkersServeTheNextDecoderAndAForkedChild) {
  struct Peak {  // every thread seen during a read
    std::set<std::string> seen;
    static int note(void* self, uint64_t, uint64_t) {
      const std::set<std::string> now = threads_now();
      static_cast<Peak*>(self)->seen.insert(now.begin(), now.end());
      return 0;
    }
  };
  const auto read_all = [](unsigned threads, Peak* peak) {
    Opened o;
    orlex_decoder_options options = decoder_options(threads, true);
    options.progress = &Peak::note;
    options.progress_context = peak;
    EXPECT_EQ(open(o, object_image(false), From::file, options), ORLEX_OK);
    expect_read(o.decoder, 0, kPairs);
  };
  // A thread started and joined first: a runtime that starts a thread of its own with the
  // process's first (ThreadSanitizer's) has it among those before.
  std::thread([] {}).join();
  const std::set<std::string> before = threads_now();
  Peak first, again, other;
  read_all(4, &first);
  std::set<std::string> workers;  // what the first decoder started, idle now
  for (const std::string& id : threads_now())
    if (!before.count(id)) workers.insert(id);
  ASSERT_FALSE(workers.empty());
  read_all(4, &again);
  EXPECT_TRUE(std::includes(again.seen.begin(), again.seen.end(), workers.begin(), workers.end()));
  read_all(2, &other);
  for (const std::string& id : threads_now()) EXPECT_EQ(workers.count(id), 0u) << id;  // ended
#if !defined(__SANITIZE_THREAD__) && !ORLEX_CLANG_TSAN  // TSan stops a child starting threads
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // a join of the parent's workers would hang
    Peak in_child;
    read_all(3, &in_child);
    read_all(2, &in_child);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

// ---- the encoder object ----

void expect_read_at(api::Decoder& d, uint64_t from, size_t pairs) {
  std::vector<int16_t> got(2 * pairs);
  size_t n = 0;
  ASSERT_EQ(d.read(got.data(), pairs, n), ORLEX_OK);
  ASSERT_EQ(n, pairs);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[2 * i], sample_at(object_wav(), from + i, 0));
  EXPECT_EQ(d.tell(), from + n);
}

// A host output into memory that can seek (or not) and fail at its n-th write.
struct Sink {
  Bytes bytes;
  uint64_t at = 0;
  unsigned writes = 0, fail_on = 0;
  static int write(void* self, const void* buffer, size_t size) {
    auto* s = static_cast<Sink*>(self);
    if (++s->writes == s->fail_on) return 1;
    if (s->bytes.size() < s->at + size) s->bytes.resize(s->at + size);
    std::memcpy(s->bytes.data() + s->at, buffer, size);
    s->at += size;
    return 0;
  }
  static long long seek(void* self, long long offset, int whence) {
    auto* s = static_cast<Sink*>(self);
    const long long base = whence == SEEK_SET   ? 0
                           : whence == SEEK_CUR ? static_cast<long long>(s->at)
                                                : static_cast<long long>(s->bytes.size());
    s->at = static_cast<uint64_t>(base + offset);
    return static_cast<long long>(s->at);
  }
};

std::vector<int16_t> samples_of(const Bytes& wav, size_t pcm_at) {
  std::vector<int16_t> s((wav.size() - pcm_at) / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(wav[pcm_at + 2 * i] | wav[pcm_at + 2 * i + 1] << 8);
  return s;
}

enum class To { file, seekable_host, stream_host };

// Feeds `samples` in pieces of the sizes given (cycled) and finishes; the bytes made. With
// `lend`, each piece goes into the room the object lends (a piece larger than the room is cut).
Bytes encode_object(const std::vector<int16_t>& samples, To to, const orlex_encode_options& o,
                    const std::vector<size_t>& pieces, bool lend = false) {
  TempDir dir;
  Sink sink;
  orlex_encoder* e = nullptr;
  const std::string path = dir / "out.orlex";
  const orlex_status opened =
      to == To::file
          ? orlex_encoder_open_file(path.c_str(), 44100, &o, &e)
          : orlex_encoder_open(&Sink::write, to == To::seekable_host ? &Sink::seek : nullptr, &sink,
                               44100, &o, &e);
  EXPECT_EQ(opened, ORLEX_OK);
  if (opened != ORLEX_OK) return {};
  const size_t pairs = samples.size() / 2;
  for (size_t done = 0, k = 0; done < pairs; ++k) {
    size_t n = std::min(pieces[k % pieces.size()], pairs - done);
    if (lend) {
      int16_t* room = nullptr;
      size_t capacity = 0;
      EXPECT_EQ(orlex_encoder_buffer(e, &room, &capacity), ORLEX_OK);
      if (!room || capacity == 0 || capacity > kBlockPairs) return {};
      n = std::min(n, capacity);
      std::memcpy(room, samples.data() + 2 * done, 4 * n);
      EXPECT_EQ(orlex_encoder_commit(e, n), ORLEX_OK);
    } else {
      EXPECT_EQ(orlex_encoder_write(e, samples.data() + 2 * done, n), ORLEX_OK);
    }
    done += n;
  }
  EXPECT_EQ(orlex_encoder_finish(e), ORLEX_OK);
  EXPECT_EQ(orlex_encoder_write(e, samples.data(), 1), ORLEX_INVALID_ARGUMENT);  // finished
  orlex_encoder_close(e);
  return to == To::file ? read_file(path) : sink.bytes;
}

// The bytes of the encoder program for the same samples in a canonical WAV file, for data
// sizes that end the last block in each way (a block of its own, joined to the one before,
// an exact number of blocks, one short block), any piece sizes, every output and thread count.
TEST(EncoderObject, WritesTheBytesOfTheEncoderProgram) {
  struct Case {
    uint32_t data_size;
    bool fast;
    int level;
    unsigned threads;
    To to;
    std::vector<size_t> pieces;
    bool lend = false;  // through the room the object lends
  } cases[] = {
      {3 * 1048576 + 600000, false, 0, 1, To::file, {1}},
      {3 * 1048576 + 600000, true, 0, 3, To::seekable_host, {100000, 7, 262144}},
      {2 * 1048576 + 4000, false, 0, 4, To::stream_host, {1 << 22}},
      {4 * 1048576, true, 0, 2, To::file, {65536}},
      {4 * 1048576, false, 1, 1, To::stream_host, {300001}},
      {1000, false, 0, 1, To::seekable_host, {3, 11}},
      // More blocks than slots: slots written, made ready ahead and filled again.
      {8 * 1048576 + 300000, false, 0, 2, To::file, {786437, 1}},
      {8 * 1048576 + 300000, true, 0, 2, To::seekable_host, {262144}},
      {3 * 1048576 + 600000, false, 0, 1, To::file, {1, 262144, 7}, true},
      {4 * 1048576, true, 0, 3, To::stream_host, {1 << 22}, true},
      {3 * 1048576 + 4000, false, 0, 2, To::seekable_host, {100000, 3}, true},
      {2 * 1048576 + 4000, false, 1, 4, To::file, {262144}, true},
      {1000, false, 0, 1, To::file, {3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "data " << c.data_size << " fast " << c.fast << " level "
                                    << c.level << " threads " << c.threads << " to "
                                    << static_cast<int>(c.to) << " lend " << c.lend);
    TempDir dir;
    const Bytes wav = plain_wav(c.data_size, c.data_size);
    write_file(dir / "in.wav", wav);
    std::vector<std::string> args = {"in.wav", "ref.orlex"};
    if (c.fast) args.push_back("-fast");
    ASSERT_EQ(run_program(ORLEX_ENCODER, args, dir.path()).status, 0);
    Bytes reference = read_file(dir / "ref.orlex");
    if (c.level) {  // the searching levels: against the file call, which the level tests pin
      orlex_encode_options o;
      orlex_encode_options_init(&o);
      o.level = c.level;
      std::filesystem::remove(dir / "ref.orlex");
      ASSERT_EQ(orlex_encode_file_with((dir / "in.wav").c_str(), (dir / "ref.orlex").c_str(), &o),
                ORLEX_OK);
      reference = read_file(dir / "ref.orlex");
    }
    orlex_encode_options o;
    orlex_encode_options_init(&o);
    o.fast = c.fast;
    o.level = c.level;
    o.threads = c.threads;
    EXPECT_EQ(encode_object(samples_of(wav, 44), c.to, o, c.pieces, c.lend), reference);
  }
}

// Closed without finish, a path gets no file (what stood there stays); an existing file is
// kept unless replacing is asked, a WAV never replaced; a failing host stops the object.
TEST(EncoderObject, OutputsAppearOnlyWhenFinishedAndFailuresStay) {
  TempDir dir;
  const std::vector<int16_t> samples = samples_of(plain_wav(3 * 1048576), 44);
  const std::string path = dir / "out.orlex";
  orlex_encode_options o;
  orlex_encode_options_init(&o);
  orlex_encoder* e = nullptr;
  ASSERT_EQ(orlex_encoder_open_file(path.c_str(), 44100, &o, &e), ORLEX_OK);
  ASSERT_EQ(orlex_encoder_write(e, samples.data(), samples.size() / 2), ORLEX_OK);
  orlex_encoder_close(e);
  EXPECT_TRUE(list_names(dir.path()).empty());

  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  write_file(path, theirs);
  e = nullptr;
  EXPECT_EQ(orlex_encoder_open_file(path.c_str(), 44100, &o, &e), ORLEX_OUTPUT_APPEARED);
  EXPECT_EQ(e, nullptr);
  o.keep_existing = 0;
  ASSERT_EQ(orlex_encoder_open_file(path.c_str(), 44100, &o, &e), ORLEX_OK);
  orlex_encoder_close(e);  // unfinished: theirs stays
  EXPECT_EQ(read_file(path), theirs);
  write_file(dir / "song.wav", plain_wav(2000));
  EXPECT_EQ(orlex_encoder_open_file((dir / "song.wav").c_str(), 44100, &o, &e),
            ORLEX_OUTPUT_IS_WAV);
  EXPECT_EQ(orlex_encoder_open_file(path.c_str(), 0, &o, &e), ORLEX_INVALID_ARGUMENT);

  for (const bool seekable : {true, false}) {
    Sink sink;
    sink.fail_on = 3;
    ASSERT_EQ(orlex_encoder_open(&Sink::write, seekable ? &Sink::seek : nullptr, &sink, 44100,
                                 nullptr, &e),
              ORLEX_OK);
    orlex_status status = orlex_encoder_write(e, samples.data(), samples.size() / 2);
    if (status == ORLEX_OK) status = orlex_encoder_finish(e);
    EXPECT_EQ(status, ORLEX_WRITE_FAILED);
    EXPECT_EQ(orlex_encoder_finish(e), ORLEX_WRITE_FAILED);  // it stays
    const unsigned writes = sink.writes;
    EXPECT_EQ(orlex_encoder_write(e, samples.data(), 1), ORLEX_WRITE_FAILED);
    EXPECT_EQ(sink.writes, writes);  // no more writes
    orlex_encoder_close(e);
  }
  EXPECT_EQ(orlex_encoder_write(nullptr, samples.data(), 1), ORLEX_INVALID_ARGUMENT);
  orlex_encoder_close(nullptr);

  // No samples at all: one empty block, a file the decoder object reads as no pairs.
  for (const To to : {To::file, To::stream_host}) {
    orlex_encode_options none;
    orlex_encode_options_init(&none);
    const Bytes empty = encode_object({}, to, none, {1});
    Opened d;
    ASSERT_EQ(open(d, empty, From::seekable_host, decoder_options(1, true)), ORLEX_OK);
    orlex_decoder_info info;
    orlex_decoder_info_init(&info);
    ASSERT_EQ(orlex_decoder_get_info(d.decoder, &info), ORLEX_OK);
    EXPECT_EQ(info.sample_pairs, 0u);
    EXPECT_EQ(info.blocks, 1u);
    size_t n = 9;
    int16_t none_read[2];
    EXPECT_EQ(orlex_decoder_read(d.decoder, none_read, 1, &n), ORLEX_OK);
    EXPECT_EQ(n, 0u);
  }
}

// The lent room: taken only as far as it was lent and until another call, its size what the
// block being filled has left; a failing host stops it as it stops write; unfinished, no file.
TEST(EncoderObject, LentRoomIsTakenOnlyAsLent) {
  TempDir dir;
  const std::vector<int16_t> samples = samples_of(plain_wav(3 * 1048576), 44);
  const std::string path = dir / "out.orlex";
  orlex_encode_options o;
  orlex_encode_options_init(&o);
  o.threads = 2;
  orlex_encoder* e = nullptr;
  ASSERT_EQ(orlex_encoder_open_file(path.c_str(), 44100, &o, &e), ORLEX_OK);
  int16_t* room = nullptr;
  size_t capacity = 0;
  EXPECT_EQ(orlex_encoder_commit(e, 0), ORLEX_INVALID_ARGUMENT);  // nothing lent
  EXPECT_EQ(orlex_encoder_buffer(e, nullptr, &capacity), ORLEX_INVALID_ARGUMENT);
  EXPECT_EQ(orlex_encoder_buffer(e, &room, nullptr), ORLEX_INVALID_ARGUMENT);
  ASSERT_EQ(orlex_encoder_buffer(e, &room, &capacity), ORLEX_OK);
  EXPECT_EQ(capacity, kBlockPairs);
  EXPECT_EQ(orlex_encoder_commit(e, capacity + 1), ORLEX_INVALID_ARGUMENT);  // and not sticky
  ASSERT_EQ(orlex_encoder_buffer(e, &room, &capacity), ORLEX_OK);
  std::memcpy(room, samples.data(), 4 * 5);
  EXPECT_EQ(orlex_encoder_commit(e, 5), ORLEX_OK);
  EXPECT_EQ(orlex_encoder_commit(e, 1), ORLEX_INVALID_ARGUMENT);  // lent once only
  ASSERT_EQ(orlex_encoder_buffer(e, &room, &capacity), ORLEX_OK);
  EXPECT_EQ(orlex_encoder_write(e, samples.data() + 10, 10), ORLEX_OK);
  EXPECT_EQ(orlex_encoder_commit(e, 1), ORLEX_INVALID_ARGUMENT);  // a write came between
  ASSERT_EQ(orlex_encoder_buffer(e, &room, &capacity), ORLEX_OK);
  EXPECT_EQ(capacity, kBlockPairs - 15);
  orlex_encoder_close(e);
  EXPECT_TRUE(list_names(dir.path()).empty());

  for (const bool seekable : {true, false}) {
    SCOPED_TRACE(seekable);
    Sink sink;
    sink.fail_on = 3;
    ASSERT_EQ(
        orlex_encoder_open(&Sink::write, seekable ? &Sink::seek : nullptr, &sink, 44100, &o, &e),
        ORLEX_OK);
    orlex_status status = ORLEX_OK;
    for (size_t done = 0; status == ORLEX_OK && done < samples.size() / 2; done += capacity) {
      status = orlex_encoder_buffer(e, &room, &capacity);
      if (status != ORLEX_OK) break;
      capacity = std::min(capacity, samples.size() / 2 - done);
      std::memcpy(room, samples.data() + 2 * done, 4 * capacity);
      status = orlex_encoder_commit(e, capacity);
    }
    if (status == ORLEX_OK) status = orlex_encoder_finish(e);
    EXPECT_EQ(status, ORLEX_WRITE_FAILED);
    const unsigned writes = sink.writes;
    EXPECT_EQ(orlex_encoder_buffer(e, &room, &capacity), ORLEX_WRITE_FAILED);  // it stays
    EXPECT_EQ(orlex_encoder_commit(e, 0), ORLEX_WRITE_FAILED);
    EXPECT_EQ(sink.writes, writes);
    orlex_encoder_close(e);
  }

  // Finished: no more room.
  ASSERT_EQ(orlex_encoder_open_file(path.c_str(), 44100, &o, &e), ORLEX_OK);
  ASSERT_EQ(orlex_encoder_finish(e), ORLEX_OK);
  EXPECT_EQ(orlex_encoder_buffer(e, &room, &capacity), ORLEX_INVALID_ARGUMENT);
  EXPECT_EQ(orlex_encoder_commit(e, 0), ORLEX_INVALID_ARGUMENT);
  orlex_encoder_close(e);
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"out.orlex"});
}

// Records in memory, the `fail_on`-th write failing (0: none), taking writes from any thread or
// from the thread that made it only.
class RecordSink final : public Writer {
 public:
  RecordSink(unsigned fail_on, bool any_thread) : fail_on_(fail_on), any_thread_(any_thread) {}
  void write(const uint8_t* src, size_t size) override {
    if (!any_thread_) {
      EXPECT_EQ(std::this_thread::get_id(), maker_);
    }
    if (++writes == fail_on_) throw FileFailure(ORLEX_OUTPUT_NOT_WRITTEN);
    bytes.insert(bytes.end(), src, src + size);
  }
  bool writes_from_any_thread() const override { return any_thread_; }
  Bytes bytes;
  unsigned writes = 0;

 private:
  unsigned fail_on_;
  bool any_thread_;
  std::thread::id maker_ = std::this_thread::get_id();
};

// The records of `samples` through a sample encoder on `threads` into `sink`, in pieces of
// 100000 pairs; the status it ends with (ORLEX_OK when finished).
orlex_status encode_records(const std::vector<int16_t>& samples, uint16_t threads,
                            RecordSink& sink) {
  try {
    SampleEncoder e(44100, Mode::normal, 0, threads, sink);
    for (size_t done = 0; done < samples.size() / 2; done += 100000)
      e.write(samples.data() + 2 * done, std::min<size_t>(100000, samples.size() / 2 - done));
    e.finish();
  } catch (const FileFailure& f) {
    return f.status();
  }
  return ORLEX_OK;
}

// The records come in block order wherever they are written (the caller's thread for a writer
// of its thread, else the encoder's own), and a failed write ends the writes there: the ones
// before it are the first records, none follows, and the failure is what the encoder reports.
TEST(SampleEncoder, RecordsInOrderAndNoneAfterAFailedWrite) {
  const std::vector<int16_t> samples = samples_of(plain_wav(7 * 1048576 + 1000), 44);
  RecordSink reference(0, false);
  ASSERT_EQ(encode_records(samples, 1, reference), ORLEX_OK);
  ASSERT_EQ(reference.writes, 7u);
  const struct {
    uint16_t threads;
    bool any_thread;
    unsigned fail_on;
  } cases[] = {{1, true, 0}, {3, true, 0}, {3, false, 0}, {8, true, 0}, {1, true, 3},
               {3, true, 1}, {3, true, 5}, {3, false, 5}, {8, true, 7}, {2, true, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "threads " << c.threads << " any thread " << c.any_thread
                                    << " failing write " << c.fail_on);
    RecordSink sink(c.fail_on, c.any_thread);
    const orlex_status status = encode_records(samples, c.threads, sink);
    if (c.fail_on == 0) {
      EXPECT_EQ(status, ORLEX_OK);
      EXPECT_EQ(sink.bytes, reference.bytes);
      continue;
    }
    EXPECT_EQ(status, ORLEX_OUTPUT_NOT_WRITTEN);
    EXPECT_EQ(sink.writes, c.fail_on);
    ASSERT_LE(sink.bytes.size(), reference.bytes.size());
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), reference.bytes.begin()));
    // Exactly the records before the failed one.
    size_t at = 0;
    for (unsigned r = 1; r < c.fail_on; ++r) at += load_le32(reference.bytes.data() + at);
    EXPECT_EQ(sink.bytes.size(), at);
  }
}

// The C++ layer over both objects: a file written from samples and read back by seeks.
TEST(CppObjects, EncoderAndDecoderOverTheCObjects) {
  TempDir dir;
  const std::vector<int16_t> samples = samples_of(object_wav(), kPcmAt);
  const std::string path = dir / "objects.orlex";
  {
    api::Encoder e;
    api::EncodeOptions o;
    o.threads = 2;
    ASSERT_EQ(api::Encoder::open_file(path, 44100, e, o), ORLEX_OK);
    const size_t half = kPairs / 2;
    ASSERT_EQ(e.write(samples.data(), half), ORLEX_OK);
    for (size_t done = half; done < kPairs;) {  // the rest through the room lent
      int16_t* room = nullptr;
      size_t capacity = 0;
      ASSERT_EQ(e.buffer(room, capacity), ORLEX_OK);
      const size_t n = std::min(capacity, kPairs - done);
      std::memcpy(room, samples.data() + 2 * done, 4 * n);
      ASSERT_EQ(e.commit(n), ORLEX_OK);
      done += n;
    }
    ASSERT_EQ(e.finish(), ORLEX_OK);
  }
  api::Decoder d;
  std::vector<uint32_t> damage;
  api::Decoder::Options options;
  options.on_damage = [&](uint32_t block, uint32_t) { damage.push_back(block); };
  ASSERT_EQ(api::Decoder::open_file(path, d, options), ORLEX_OK);
  EXPECT_EQ(d.info().sample_pairs, kPairs);
  ASSERT_EQ(d.seek(kPairs - 1000), ORLEX_OK);
  expect_read_at(d, kPairs - 1000, 1000);
  ASSERT_EQ(d.seek(kPairs / 2 - 10), ORLEX_OK);  // where write handed over to the lent room
  expect_read_at(d, kPairs / 2 - 10, 20);
  EXPECT_TRUE(damage.empty());
  api::Decoder none;
  EXPECT_EQ(api::Decoder::open_file(dir / "missing", none), ORLEX_CONTAINER_COULD_NOT_READ);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace orlex::test
