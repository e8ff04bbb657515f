// Writes the seed corpora of the codec fuzz targets: small valid WAV images and their .orlex files.
// Usage: make_codec_seeds <corpus folder>; it fills <folder>/wav_header_fuzz,
// <folder>/encode_stream_fuzz, <folder>/decode_stream_fuzz and <folder>/decoder_object_fuzz.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/io/status.h"
#include "encoder/encode_file.h"
#include "tests/support/wav_image.h"

namespace {

namespace fs = std::filesystem;

// The WAV targets run with inputs of at most 128 KiB.
constexpr uint32_t kMaxWavSeed = 65536;

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  if (FILE* f = std::fopen(path.string().c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// PCM whose residuals span `bits` bits: a slow wave plus noise of that width, so
// that the seeds reach every class range (bits 0 gives silence). A negative width
// gives silence with a spike of that width every 50 pairs: wide residuals over a
// peaked low plane, which the encoder codes with FSE (the odd classes).
void fill_pcm(uint8_t* pcm, uint32_t bytes, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  const int width = bits < 0 ? 0 : bits;
  const int span = width == 0 ? 0 : (1 << (width - 1)) - 1;
  std::uniform_int_distribution<int> noise(-span, span);
  for (uint32_t k = 0; k + 1 < bytes; k += 2) {
    int v = bits < 0 ? noise(rng) + (k / 4 % 50 == 0 ? 1 << (-bits - 1) : 0)
                     : static_cast<int>(span / 2 * ((k / 4 % 200) < 100 ? 1 : -1)) + noise(rng);
    v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    pcm[k] = static_cast<uint8_t>(v);
    pcm[k + 1] = static_cast<uint8_t>(v >> 8);
  }
  if (bytes & 1) pcm[bytes - 1] = 0x5a;
}

// A WAV image of silence with `data_size` bytes of samples (from *pcm_at), an extra chunk when
// the tag is not empty, and `trailing` bytes after the samples.
std::vector<uint8_t> silent_wav(uint32_t data_size, const char* extra_tag, uint32_t extra_size,
                                uint32_t trailing, size_t* pcm_at) {
  orlex::test::WavSpec spec;
  spec.data_size = data_size;
  spec.signal = orlex::test::Signal::silence;
  spec.extra_tag = extra_tag;
  spec.extra_size = extra_size;
  spec.trailing = trailing;
  *pcm_at = orlex::kWavHeaderSize + (spec.extra_tag.empty() ? 0 : 8 + extra_size);
  return orlex::test::make_wav(spec);
}

// PCM of one to three blocks in which every block differs (its own level on each channel and a
// short burst of noise at its own place), so that a block returned at the wrong place shows,
// while the image stays a few KiB.
void fill_blocks(uint8_t* pcm, uint32_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-200, 200);
  for (uint32_t k = 0; k + 3 < bytes; k += 4) {
    const uint32_t block = k / orlex::kBlockSize, pair = k % orlex::kBlockSize / 4;
    const bool burst = pair >= 1000 + 5000 * block && pair < 1600 + 5000 * block;
    for (int c = 0; c < 2; ++c) {
      const int v =
          (c ? -1 : 1) * static_cast<int>(300 * block + 7 * seed) + (burst ? noise(rng) : 0);
      pcm[k + 2 * c] = static_cast<uint8_t>(v);
      pcm[k + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  for (uint32_t k = bytes & ~3u; k < bytes; ++k) pcm[k] = 0x33;
}

// The decoder object target's seeds: a prefix of 16 bytes (how the object is opened and what it
// is asked: see decoder_object_fuzz.cpp), then the image.
void write_object_seeds(const fs::path& dir) {
  fs::create_directories(dir);
  const struct {
    uint32_t data_size;
    const char* extra_tag;
    uint32_t extra_size;
    uint32_t trailing;
  } images[] = {
      {0, "", 0, 0},
      {7, "LIST", 26, 0},
      {40000, "", 0, 3},
      {orlex::kBlockSize, "", 0, 0},
      {orlex::kBlockSize + 6, "LIST", 12, 0},
      {2 * orlex::kBlockSize + 4000, "", 0, 9},
      {3 * orlex::kBlockSize - 4, "", 0, 0},
  };
  // Seek to a share, read a few; the last pair and past the end; block edges and whole reads.
  const uint8_t ops[][15] = {
      {0, 2, 0x01, 0x06, 0x58, 0x00, 0x03, 0x01, 0x01, 0x00, 0x02, 0x01, 0x03, 0x00, 0x01},
      {0x04, 0x01, 0x05, 0x00, 0x03, 0x01, 0x0c, 0x00, 0x04, 0x01, 0x02, 0x00, 0x06, 0x01, 0x0d},
      {0x00, 0x06, 0x01, 0x00, 0x00, 0x05, 0x01, 0x16, 0x00, 0x03, 0x01, 0x01, 0x00, 0x02, 0x00},
  };
  // Threads, check, path, floats, an input without a seek.
  const uint8_t configs[] = {0x00, 0x05, 0x0a, 0x13, 0x1c, 0x20, 0x25};
  int k = 0;
  for (const auto& im : images) {
    size_t pcm_at = 0;
    std::vector<uint8_t> wav =
        silent_wav(im.data_size, im.extra_tag, im.extra_size, im.trailing, &pcm_at);
    fill_blocks(&wav[pcm_at], im.data_size, k + 1);
    for (const orlex::Mode mode : {orlex::Mode::normal, orlex::Mode::fast}) {
      // Fast mode codes three blocks into more than the fuzz runs' longest input.
      if (mode == orlex::Mode::fast && im.data_size > 2 * orlex::kBlockSize + 4000) continue;
      orlex::MemoryReader in(wav.data(), wav.size());
      orlex::MemoryWriter out;
      orlex::encode_stream(in, out, mode, 1);
      for (size_t c = 0; c < std::size(configs); ++c) {
        std::vector<uint8_t> seed(16 + out.bytes.size());
        seed[0] = configs[c];
        std::memcpy(&seed[1], ops[(k + c) % std::size(ops)], 15);
        std::memcpy(&seed[16], out.bytes.data(), out.bytes.size());
        write_bytes(dir / ("seed_" + std::to_string(k) +
                           (mode == orlex::Mode::fast ? "_fast_" : "_normal_") + std::to_string(c)),
                    seed);
      }
    }
    ++k;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: make_codec_seeds <corpus folder>\n");
    return 1;
  }
  const fs::path root(argv[1]);
  const fs::path wav_dir = root / "wav_header_fuzz", enc_dir = root / "encode_stream_fuzz",
                 dec_dir = root / "decode_stream_fuzz";
  for (const fs::path& d : {wav_dir, enc_dir, dec_dir}) fs::create_directories(d);

  const struct {
    uint32_t data_size;
    int bits;  // residual width (fill_pcm), 17 for full-scale extremes
    const char* extra_tag;
    uint32_t extra_size;
    uint32_t trailing;
  } seeds[] = {
      {0, 0, "", 0, 0},
      {4, 5, "", 0, 0},
      {7, 9, "LIST", 26, 3},
      {36, 3, "", 0, 0},
      {400, 0, "JUNK", 1, 0},
      {1000, 1, "", 0, 10},
      {4096, 4, "LIST", 26, 0},
      {6000, 8, "", 0, 0},
      {8192, 10, "", 0, 1},
      {12000, 12, "LIST", 3, 0},
      {16384, 14, "", 0, 0},
      {16388, 16, "", 0, 0},
      {20000, 17, "", 0, 0},
      {24580, 6, "fact", 4, 100},
      {32768, 11, "", 0, 0},
      {40000, 15, "LIST", 26, 0},
      {16384, -10, "", 0, 0},
      {20000, -13, "LIST", 26, 0},
      {30000, -15, "", 0, 7},
      {12, 12, "", 0, 0},   // three pairs: too few to estimate, FSE as well
      {2228, 8, "", 0, 0},  // 557 pairs of 8-bit noise: high planes of two or three values
      {8912, 9, "", 0, 0},
      // More than one block, for the decoder target's worker-thread comparison (small coded).
      {2200000, 0, "", 0, 5},
  };
  int k = 0;
  for (const auto& s : seeds) {
    size_t pcm_at = 0;
    std::vector<uint8_t> wav =
        silent_wav(s.data_size, s.extra_tag, s.extra_size, s.trailing, &pcm_at);
    if (s.bits == 17) {
      const std::vector<uint8_t> pcm =
          orlex::test::make_pcm(s.data_size, orlex::test::Signal::extremes);
      std::memcpy(&wav[pcm_at], pcm.data(), pcm.size());
    } else {
      fill_pcm(&wav[pcm_at], s.data_size, s.bits, 100 + k);
    }
    const std::string name = "seed_" + std::to_string(k++);
    if (s.data_size <= kMaxWavSeed) {
      write_bytes(wav_dir / name, wav);
      // The encoder target takes its mode from the parity of the length: give it both.
      write_bytes(enc_dir / (name + "_a"), wav);
      std::vector<uint8_t> odd = wav;
      odd.push_back(0x42);  // one more trailing byte
      write_bytes(enc_dir / (name + "_b"), odd);
    }
    // A WAV file the encoder refuses (a chunk other than LIST) seeds the WAV targets only.
    for (const orlex::Mode mode : {orlex::Mode::normal, orlex::Mode::fast}) {
      orlex::MemoryReader in(wav.data(), wav.size());
      orlex::MemoryWriter out;
      try {
        orlex::encode_stream(in, out, mode, 1);
      } catch (const orlex::FileFailure&) {
        break;
      }
      write_bytes(dec_dir / (name + (mode == orlex::Mode::fast ? "_fast" : "_normal")), out.bytes);
    }
  }
  write_object_seeds(root / "decoder_object_fuzz");
  std::printf("wrote %d seeds per target\n", k);
  return 0;
}
