// The record outcomes, one case each: which blocks a damage reports, read from memory (seekable)
// and front to back, and that every block not reported and the trailing bytes come back exact.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/format/bytes.h"
#include "common/format/format.h"
#include "decoder/decode_file.h"
#include "tests/support/memory_codec.h"
#include "tests/support/orlex_records.h"
#include "tests/support/wav_image.h"

namespace orlex {
namespace {

using Blocks = std::set<uint32_t>;

// Six blocks of music, each its own, and trailing bytes past 64 KiB. With `odd`, the data
// size leaves 2 bytes of an incomplete pair and the last block is longer than the others;
// without, every block has the same length (a record two places on passes for the next one).
struct File {
  static constexpr uint32_t kBlocks = 6;
  explicit File(bool odd) {
    test::WavSpec spec;
    spec.data_size = kBlocks * kBlockSize + (odd ? 2 : 0);
    spec.trailing = odd ? 70001 : 100000;
    wav = test::make_wav(spec);
    orlex = test::encode_image(wav, Mode::normal, 4);
    for (const test::Record& r : test::walk_records(orlex)) at.push_back(r.at);
    at.push_back(orlex.size() - (spec.trailing + spec.data_size % 4));  // where the tail begins
    data_size = spec.data_size;
  }
  uint32_t length(uint32_t k) const { return static_cast<uint32_t>(at[k + 1] - at[k]); }
  std::vector<uint8_t> wav, orlex;
  std::vector<size_t> at;  // every record's offset, then the tail's
  uint32_t data_size = 0;
};

const File& file(bool odd) {
  static const File even_file(false), odd_file(true);
  return odd ? odd_file : even_file;
}

struct Decoded {
  Blocks reported;
  std::vector<uint8_t> wav;
};

Decoded decode(const std::vector<uint8_t>& orlex, bool seekable, uint16_t threads) {
  MemoryReader memory(orlex.data(), orlex.size());
  test::PipeReader stream(orlex.data(), orlex.size());
  MemoryWriter out;
  Decoded d;
  std::mutex m;
  const bool sound = decode_stream(seekable ? static_cast<Reader&>(memory) : stream, out, threads,
                                   [&](uint32_t block, uint32_t) {
                                     const std::lock_guard<std::mutex> lock(m);
                                     EXPECT_TRUE(d.reported.insert(block).second)
                                         << "block " << block << " told twice";
                                   });
  EXPECT_EQ(sound, d.reported.empty());
  d.wav = std::move(out.bytes);
  return d;
}

// Each block not reported holds its own samples; the trailing bytes (and the bytes of an
// incomplete last pair, unless the last block is reported) come back exact, or are missing
// with `cut`.
void expect_faithful(const File& f, const Decoded& d, bool cut) {
  ASSERT_GE(d.wav.size(), kWavHeaderSize + size_t{f.data_size});
  for (uint32_t b = 0; b < File::kBlocks; ++b) {
    if (d.reported.count(b)) continue;
    const size_t from = kWavHeaderSize + size_t{b} * kBlockSize;
    const size_t to = b + 1 == File::kBlocks ? kWavHeaderSize + f.data_size : from + kBlockSize;
    EXPECT_TRUE(std::equal(d.wav.begin() + from, d.wav.begin() + to, f.wav.begin() + from))
        << "block " << b << " holds wrong samples, unreported";
  }
  const size_t tail = kWavHeaderSize + f.data_size;
  if (cut) {
    EXPECT_EQ(d.wav.size(), tail) << "bytes after the data of a cut file";
    return;
  }
  const size_t leftover = f.data_size % 4;
  const size_t check_from = d.reported.count(File::kBlocks - 1) ? tail : tail - leftover;
  ASSERT_EQ(d.wav.size(), f.wav.size());
  EXPECT_TRUE(std::equal(d.wav.begin() + check_from, d.wav.end(), f.wav.begin() + check_from))
      << "trailing bytes differ";
}

std::vector<uint8_t> with_length(const File& f, uint32_t k, uint32_t length) {
  std::vector<uint8_t> image = f.orlex;
  store_le32(&image[f.at[k]], length);
  return image;
}

std::vector<uint8_t> inserted(const File& f, size_t at, size_t n, uint8_t fill = 0xA7) {
  std::vector<uint8_t> image = f.orlex;
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(fill + 37 * i);
  image.insert(image.begin() + static_cast<ptrdiff_t>(at), bytes.begin(), bytes.end());
  return image;
}

std::vector<uint8_t> deleted(const File& f, size_t at, size_t n) {
  std::vector<uint8_t> image = f.orlex;
  image.erase(image.begin() + static_cast<ptrdiff_t>(at),
              image.begin() + static_cast<ptrdiff_t>(at + n));
  return image;
}

std::vector<uint8_t> zeroed(const File& f, size_t at, size_t n) {
  std::vector<uint8_t> image = f.orlex;
  std::fill(image.begin() + static_cast<ptrdiff_t>(at),
            image.begin() + static_cast<ptrdiff_t>(at + n), 0);
  return image;
}

// Spare bytes after the last frame of record k: its length grows by n, n bytes follow its frames.
std::vector<uint8_t> spare(const File& f, uint32_t k, size_t n) {
  std::vector<uint8_t> image = inserted(f, f.at[k + 1], n);
  store_le32(&image[f.at[k]], f.length(k) + static_cast<uint32_t>(n));
  return image;
}

// Bytes deleted in record 4 such that the lengths still count out: the place record 4's length
// gives now holds bytes of record 5 that pass for a length reaching inside the file.
std::vector<uint8_t> slipped_but_counting_out(const File& f) {
  for (size_t n = 1; n < 400000; ++n) {
    const size_t size = f.orlex.size() - n;
    const uint32_t v = load_le32(&f.orlex[f.at[5] + n]);
    if (v >= 8 && v <= 4723976 && v <= size - f.at[5]) return deleted(f, f.at[4] + 1000, n);
  }
  ADD_FAILURE() << "no such deletion";
  return f.orlex;
}

struct Outcome {
  std::string name;
  bool odd;  // the file with an incomplete last pair
  std::vector<uint8_t> (*damage)(const File&);
  Blocks seekable, stream;  // the blocks reported
  bool cut = false;
  bool stream_tail_lost = false;  // read front to back, where the trailing bytes begin is lost
};

const Outcome kOutcomes[] = {
    {"intact", false, [](const File& f) { return f.orlex; }, {}, {}},
    {"length out of range", false, [](const File& f) { return with_length(f, 2, 3); }, {2}, {2}},
    {"last length out of range, a tail past 64 KiB",
     false,
     [](const File& f) { return with_length(f, 5, 0x7fffffff); },
     {5},
     {5}},
    {"length past the end",
     false,
     [](const File& f) {
       return with_length(f, 5, static_cast<uint32_t>(f.orlex.size() - f.at[5] + 1));
     },
     {5},
     {5}},
    {"length too large, frames intact",
     false,
     [](const File& f) { return with_length(f, 2, f.length(2) + 1000); },
     {2},
     {2}},
    {"length too small, frames intact",
     false,
     [](const File& f) { return with_length(f, 2, f.length(2) - 1000); },
     {2},
     {2}},
    {"last length too small, frames intact",
     true,
     [](const File& f) { return with_length(f, 5, f.length(5) - 40); },
     {5},
     {5}},
    {"length covering the next record",
     false,
     [](const File& f) { return with_length(f, 2, f.length(2) + f.length(3)); },
     {2},
     {2, 3, 4, 5}},
    {"bytes inserted before record 0",
     false,
     [](const File& f) { return inserted(f, f.at[0], 8); },
     {0},
     {0, 1, 2, 3, 4, 5}},
    {"bytes inserted in a record",
     false,
     [](const File& f) { return inserted(f, f.at[2] + 5000, 8); },
     {2, 3},
     {2, 3, 4, 5}},
    {"bytes inserted before the last record",
     true,
     [](const File& f) { return inserted(f, f.at[5], 11); },
     {5},
     {5}},
    {"bytes inserted between records",
     false,
     [](const File& f) { return inserted(f, f.at[3], 13); },
     {3},
     {3, 4, 5}},
    {"bytes deleted across a record boundary",
     false,
     [](const File& f) { return deleted(f, f.at[1] - 2, 4); },
     {0, 1, 2},
     {0, 1, 2, 3, 4, 5}},
    {"bytes deleted, the lengths still counting out",
     false,
     slipped_but_counting_out,
     {4, 5},
     {4, 5},
     false,
     true},
    {"bytes deleted in a record",
     false,
     [](const File& f) { return deleted(f, f.at[3] + 70000, 33); },
     {3, 4},
     {3, 4, 5}},
    {"zero run in a record",
     false,
     [](const File& f) { return zeroed(f, f.at[2] + 9000, 4096); },
     {2},
     {2}},
    {"zero run over a record boundary",
     false,
     [](const File& f) { return zeroed(f, f.at[3] - 2000, 4096); },
     {2, 3, 4},
     {2, 3, 4, 5}},
    {"cut at a record boundary",
     false,
     [](const File& f) { return std::vector<uint8_t>(f.orlex.begin(), f.orlex.begin() + f.at[3]); },
     {3, 4, 5},
     {3, 4, 5},
     true},
    {"cut in a record",
     false,
     [](const File& f) {
       return std::vector<uint8_t>(f.orlex.begin(), f.orlex.begin() + f.at[4] + 1234);
     },
     {4, 5},
     {4, 5},
     true},
    {"spare bytes in a record", false, [](const File& f) { return spare(f, 2, 5); }, {2}, {2}},
    {"spare bytes in the last record",
     true,
     [](const File& f) { return spare(f, 5, 3); },
     {5},
     {5}},
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << o.name;
}

class RecordOutcome : public testing::TestWithParam<Outcome> {};

TEST_P(RecordOutcome, ReportsItsBlocksAndKeepsTheRestExact) {
  const Outcome& o = GetParam();
  const File& f = file(o.odd);
  const std::vector<uint8_t> image = o.damage(f);
  for (const bool seekable : {true, false}) {
    for (const uint16_t threads : {1, 3}) {
      SCOPED_TRACE(testing::Message()
                   << (seekable ? "seekable" : "front to back") << ", " << threads << " threads");
      const Decoded d = decode(image, seekable, threads);
      EXPECT_EQ(d.reported, seekable ? o.seekable : o.stream);
      if (seekable || !o.stream_tail_lost) expect_faithful(f, d, o.cut);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordOutcome, testing::ValuesIn(kOutcomes),
                         [](const testing::TestParamInfo<Outcome>& info) {
                           std::string name;
                           for (const char c : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace orlex
