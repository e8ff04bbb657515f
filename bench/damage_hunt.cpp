// Damage hunt: a many-block file of music damaged in every way a file gets damaged, each damage
// decoded and judged block by block against the original samples.
//
//   orlex_damage_hunt FILE.wav [--blocks N] [--damages N] [--seed S] [--threads 1,8] [--jobs J]
//                     [--programs DECODER ORLEX --every K] [--pipe]
//
// With --pipe the images are read front to back, as from a pipe (more blocks reported: none
// after a search is proved); the programs then still read files.
// Per mode (normal: blocks of one length, fast: a shorter last block and an incomplete last
// pair) and per thread count it prints the damages tried, the blocks written wrong without a
// report (must be 0), the blocks lost per damage among those whose bytes survive it (median,
// 99th percentile, max), losses far from the damage and of the trailing bytes, and, every K-th
// damage, whether the decoder program and `orlex test` name the same blocks as the library.
// Exit status 1 when a block was written wrong without a report, or the thread counts differ.
// Left out, as the format cannot see them: whole records of equal length swapped or removed,
// and header fields outside the checksums.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/format/block_layout.h"
#include "common/format/bytes.h"
#include "common/format/format.h"
#include "common/io/byte_stream.h"
#include "decoder/decode_file.h"
#include "encoder/encode_file.h"
#include "tests/support/memory_codec.h"

namespace orlex {
namespace {

struct Args {
  std::string wav;
  uint32_t blocks = 12;
  uint32_t damages = 1000;  // per mode
  uint32_t seed = 1;
  std::vector<uint16_t> threads = {1, 8};
  unsigned jobs = 1;
  std::string decoder, tool;  // the programs, for their agreement
  uint32_t every = 0;
  int64_t only = -1;  // one damage alone, told in full
  bool pipe = false;  // decoded front to back, as from a pipe
};

using test::PipeReader;

// The PCM of a 16-bit stereo WAV file's data chunk.
std::vector<uint8_t> wav_pcm(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> w((std::istreambuf_iterator<char>(f)), {});
  if (w.size() < 12 || std::memcmp(w.data(), "RIFF", 4) || std::memcmp(w.data() + 8, "WAVE", 4))
    throw std::runtime_error(path + ": not a WAV file");
  for (size_t at = 12; at + 8 <= w.size();) {
    const uint32_t size = load_le32(&w[at + 4]);
    if (!std::memcmp(&w[at], "fmt ", 4) &&
        (load_le16(&w[at + 10]) != 2 || load_le16(&w[at + 22]) != 16))
      throw std::runtime_error(path + ": not 16-bit stereo");
    if (!std::memcmp(&w[at], "data", 4))
      return {w.begin() + static_cast<ptrdiff_t>(at + 8),
              w.begin() + static_cast<ptrdiff_t>(std::min<size_t>(w.size(), at + 8 + size))};
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error(path + ": no data chunk");
}

std::vector<uint8_t> canonical_wav(const std::vector<uint8_t>& pcm,
                                   const std::vector<uint8_t>& trailing) {
  std::vector<uint8_t> w(kWavHeaderSize);
  std::memcpy(&w[0], "RIFF", 4);
  store_le32(&w[4], static_cast<uint32_t>(36 + pcm.size() + trailing.size()));
  std::memcpy(&w[8], "WAVEfmt ", 8);
  store_le32(&w[16], 16);
  store_le16(&w[20], 1);
  store_le16(&w[22], 2);
  store_le32(&w[24], 44100);
  store_le32(&w[28], 44100 * 4);
  store_le16(&w[32], 4);
  store_le16(&w[34], 16);
  std::memcpy(&w[36], "data", 4);
  store_le32(&w[40], static_cast<uint32_t>(pcm.size()));
  w.insert(w.end(), pcm.begin(), pcm.end());
  w.insert(w.end(), trailing.begin(), trailing.end());
  return w;
}

// One file of the hunt: its WAV image, its .orlex image and where its records stand.
struct Subject {
  Mode mode;
  std::vector<uint8_t> wav, orlex;
  std::vector<size_t> at;  // each record's offset, then the tail's
  uint32_t data_size = 0;
  std::vector<uint32_t> blocks;
};

Subject make_subject(const std::vector<uint8_t>& music, uint32_t blocks, Mode mode) {
  Subject s;
  s.mode = mode;
  // Normal mode: every block of one length (a record two places on passes for the next one);
  // fast mode: a shorter last block and 2 bytes of an incomplete pair.
  const uint64_t want = mode == Mode::normal ? uint64_t{blocks} * kBlockSize
                                             : uint64_t{blocks - 1} * kBlockSize + 700002;
  if (music.size() < want) throw std::runtime_error("the WAV file is too short for the blocks");
  std::vector<uint8_t> pcm(music.begin(), music.begin() + static_cast<ptrdiff_t>(want));
  std::mt19937 rng(7);
  std::vector<uint8_t> trailing(3001);
  for (uint8_t& b : trailing) b = static_cast<uint8_t>(rng());
  s.wav = canonical_wav(pcm, trailing);
  MemoryReader in(s.wav.data(), s.wav.size());
  MemoryWriter out;
  encode_stream(in, out, mode, 4);
  s.orlex = std::move(out.bytes);
  s.data_size = static_cast<uint32_t>(want);
  s.blocks = block_lengths(s.data_size);
  size_t at = kContainerHeaderSize;  // no extra chunk
  for (size_t k = 0; k < s.blocks.size(); ++k, at += load_le32(&s.orlex[at])) s.at.push_back(at);
  s.at.push_back(at);
  return s;
}

// A damage: the image, and which records' bytes it touched (first and last, in record indices;
// a boundary touches none of its two: first > last there), and whether the tail survives.
struct Damage {
  std::string kind;
  std::vector<uint8_t> image;
  int64_t first = 0, last = -1;      // records touched
  int64_t near_lo = 0, near_hi = 0;  // the records next to the damage
  bool tail_survives = true;
  bool cut = false;  // records from `first` on are gone
};

constexpr int kKinds = 8;

Damage make_damage(const Subject& s, uint32_t index, uint32_t seed) {
  std::mt19937_64 rng(seed * 1000003ull + index);
  const int kind = static_cast<int>(index % kKinds);
  const size_t records = s.blocks.size();
  const size_t boundary = (index / kKinds) % (records + 1);  // every record boundary in turn
  const size_t begin = s.at[0], size = s.orlex.size();
  const auto anywhere = [&](size_t n) { return begin + rng() % (size - begin - n + 1); };
  Damage d;
  d.image = s.orlex;
  size_t lo = 0, hi = 0;  // the original bytes touched [lo, hi); lo == hi: a place between bytes
  switch (kind) {
    case 0: {
      d.kind = "bit flip";
      lo = anywhere(1), hi = lo + 1;
      d.image[lo] ^= static_cast<uint8_t>(1u << (rng() % 8));
      break;
    }
    case 1:
    case 3: {
      const size_t n = 1 + rng() % 64;
      lo = hi = kind == 1 ? anywhere(0) : s.at[boundary];
      d.kind = kind == 1 ? "insertion" : "insertion at a boundary";
      std::vector<uint8_t> bytes(n);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      d.image.insert(d.image.begin() + static_cast<ptrdiff_t>(lo), bytes.begin(), bytes.end());
      break;
    }
    case 2:
    case 4: {
      const size_t n = 1 + rng() % 64;
      if (kind == 2) {
        lo = anywhere(n);
      } else {  // across the boundary, anywhere from ending at it to starting at it
        const size_t back = rng() % (n + 1);
        lo = std::max(begin, s.at[boundary] - std::min(back, s.at[boundary]));
      }
      hi = std::min(size, lo + n);
      d.kind = kind == 2 ? "deletion" : "deletion at a boundary";
      d.image.erase(d.image.begin() + static_cast<ptrdiff_t>(lo),
                    d.image.begin() + static_cast<ptrdiff_t>(hi));
      break;
    }
    case 5: {
      const size_t n = std::min<size_t>(1 + rng() % 4096, size - begin);
      lo = anywhere(n), hi = lo + n;
      d.kind = "zero run";
      std::fill(d.image.begin() + static_cast<ptrdiff_t>(lo),
                d.image.begin() + static_cast<ptrdiff_t>(hi), 0);
      break;
    }
    case 6: {
      // A length covering the next one or two records.
      const size_t k = boundary % std::max<size_t>(1, records - 1);
      const size_t over = std::min(records, k + 2 + rng() % 2);
      d.kind = "length covering the next records";
      store_le32(&d.image[s.at[k]], static_cast<uint32_t>(s.at[over] - s.at[k]));
      lo = s.at[k], hi = lo + 4;
      break;
    }
    default: {
      d.kind = "cut at a boundary";
      lo = s.at[boundary], hi = size;
      d.image.resize(lo);
      d.cut = true;
      break;
    }
  }
  // The records whose bytes the damage touched, and the ones next to it.
  d.first = static_cast<int64_t>(records), d.last = -1;
  for (size_t k = 0; k < records; ++k) {
    const bool touched =
        lo == hi ? s.at[k] < lo && lo < s.at[k + 1] : s.at[k] < hi && lo < s.at[k + 1];
    if (touched) d.first = std::min<int64_t>(d.first, k), d.last = k;
  }
  size_t site = 0;  // the record at or after the damage
  while (site < records && s.at[site + 1] <= lo) ++site;
  d.near_lo = static_cast<int64_t>(site) - 1;
  d.near_hi = std::max<int64_t>(d.last, static_cast<int64_t>(site));
  if (d.cut) d.first = static_cast<int64_t>(site), d.last = static_cast<int64_t>(records) - 1;
  // Where the trailing bytes begin is known from the last record: a damage inside it, or bytes
  // inserted where the tail begins, moves that place out of sight.
  d.tail_survives = !d.cut && d.last < static_cast<int64_t>(records) - 1 &&
                    (lo == hi ? lo < s.at[records] : hi <= s.at[records]);
  return d;
}

struct Judged {
  std::set<uint32_t> reported;
  std::vector<uint8_t> wav;
};

Judged decode(const std::vector<uint8_t>& image, uint16_t threads, bool pipe) {
  MemoryReader memory(image.data(), image.size());
  PipeReader stream(image.data(), image.size());
  Reader& in = pipe ? static_cast<Reader&>(stream) : memory;
  MemoryWriter out;
  Judged j;
  std::mutex m;
  try {
    decode_stream(in, out, threads, [&](uint32_t b, uint32_t) {
      const std::lock_guard<std::mutex> lock(m);
      j.reported.insert(b);
    });
  } catch (const std::exception&) {
    j.reported.insert(UINT32_MAX);  // refused: every block told
  }
  j.wav = std::move(out.bytes);
  return j;
}

std::set<uint32_t> run_and_parse(const std::string& command, const std::string& lead) {
  std::set<uint32_t> blocks;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {UINT32_MAX};
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
  pclose(p);
  size_t at = 0;
  while ((at = output.find(lead, at)) != std::string::npos) {
    at += lead.size();
    for (;;) {  // "3, 7 (...)" or a single number per line
      while (at < output.size() && (output[at] == ' ' || output[at] == ',')) ++at;
      if (at >= output.size() || !std::isdigit(static_cast<unsigned char>(output[at]))) break;
      blocks.insert(static_cast<uint32_t>(std::stoul(output.substr(at))));
      while (at < output.size() && std::isdigit(static_cast<unsigned char>(output[at]))) ++at;
      if (output.compare(at, 2, " (") == 0) at = output.find(')', at) + 1;
      if (lead.find("frame") != std::string::npos) break;
    }
  }
  return blocks;
}

struct Tally {
  uint64_t damages = 0, silent = 0, silent_tail = 0, far = 0, tail_lost = 0, thread_mismatch = 0;
  uint64_t programs_tried = 0, programs_agree = 0;
  std::vector<uint32_t> lost;  // per damage, among the blocks whose bytes survive
};

void judge(const Subject& s, const Damage& d, const Judged& j, Tally& t) {
  const size_t records = s.blocks.size();
  uint32_t lost = 0;
  const size_t data_end = kWavHeaderSize + s.data_size;
  for (uint32_t b = 0; b < records; ++b) {
    const size_t from = kWavHeaderSize + size_t{b} * kBlockSize;
    const size_t to = b + 1 == records ? data_end - s.data_size % 4 : from + s.blocks[b];
    const bool wrong = j.wav.size() < to ||
                       !std::equal(s.wav.begin() + from, s.wav.begin() + to, j.wav.begin() + from);
    const bool told = j.reported.count(b) || j.reported.count(UINT32_MAX);
    if (wrong && !told) ++t.silent;
    const bool survives = d.cut ? b < d.first : (b < d.first || b > d.last);
    if (survives && (wrong || told)) {
      ++lost;
      if (b < d.near_lo - 1 || b > d.near_hi + 1) ++t.far;
    }
  }
  // The incomplete pair and the trailing bytes.
  const bool last_told =
      j.reported.count(static_cast<uint32_t>(records - 1)) || j.reported.count(UINT32_MAX);
  const size_t tail_from = data_end - s.data_size % 4;
  const bool tail_right =
      j.wav.size() == s.wav.size() &&
      std::equal(s.wav.begin() + tail_from, s.wav.end(), j.wav.begin() + tail_from);
  if (d.tail_survives && !tail_right) {
    ++t.tail_lost;
    if (!last_told) ++t.silent_tail;
  }
  t.lost.push_back(lost);
  ++t.damages;
}

int hunt(const Args& args) {
  const std::vector<uint8_t> music = wav_pcm(args.wav);
  bool bad = false;
  std::printf("damage hunt: %s, %u blocks, %u damages per mode, seed %u\n", args.wav.c_str(),
              args.blocks, args.damages, args.seed);
  for (const Mode mode : {Mode::normal, Mode::fast}) {
    const Subject s = make_subject(music, args.blocks, mode);
    std::vector<Tally> tallies(args.threads.size());
    std::vector<std::vector<uint32_t>> lost(args.threads.size(),
                                            std::vector<uint32_t>(args.damages));
    std::mutex m;
    std::atomic<uint32_t> next{0};
    const auto worker = [&](unsigned job) {
      std::vector<Tally> mine(args.threads.size());
      for (uint32_t i; (i = next++) < args.damages;) {
        if (args.only >= 0 && i != args.only) continue;
        const Damage d = make_damage(s, i, args.seed);
        if (args.only >= 0) {
          const Judged j = decode(d.image, args.threads[0], args.pipe);
          std::fprintf(stderr,
                       "damage %u: %s, records %lld..%lld touched, near %lld..%lld, tail %s;"
                       " reported:",
                       i, d.kind.c_str(), static_cast<long long>(d.first),
                       static_cast<long long>(d.last), static_cast<long long>(d.near_lo),
                       static_cast<long long>(d.near_hi), d.tail_survives ? "survives" : "touched");
          for (const uint32_t b : j.reported) std::fprintf(stderr, " %u", b);
          std::fprintf(stderr, "; output %zu bytes of %zu\n", j.wav.size(), s.wav.size());
        }
        const uint64_t silent_before = mine[0].silent + mine[0].silent_tail;
        const uint64_t tail_before = mine[0].tail_lost;
        Judged first;
        for (size_t t = 0; t < args.threads.size(); ++t) {
          Judged j = decode(d.image, args.threads[t], args.pipe);
          judge(s, d, j, mine[t]);
          if (t == 0) {
            first = std::move(j);
          } else if (j.reported != first.reported || j.wav != first.wav) {
            ++mine[t].thread_mismatch;
          }
        }
        if (args.every && !args.decoder.empty() && !args.pipe && i % args.every == 0) {
          const std::string file = "/tmp/orlex-damage-hunt-" + std::to_string(getpid()) + "-" +
                                   std::to_string(job) + ".orlex";
          {
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(d.image.data()),
                       static_cast<std::streamsize>(d.image.size()));
          }
          const std::set<uint32_t> by_decoder =
              run_and_parse("'" + args.decoder + "' '" + file + "' /dev/null -mt=4 2>/dev/null",
                            "The decoded file has a corruption in the frame ");
          const std::set<uint32_t> by_test = run_and_parse(
              "'" + args.tool + "' test '" + file + "' 2>/dev/null", "damaged blocks ");
          std::remove(file.c_str());
          ++mine[0].programs_tried;
          if (by_decoder == first.reported && by_test == first.reported)
            ++mine[0].programs_agree;
          else
            std::fprintf(stderr, "damage %u (%s): library, decoder and orlex test differ\n", i,
                         d.kind.c_str());
        }
        if (mine[0].tail_lost != tail_before)
          std::fprintf(stderr, "damage %u (%s): trailing bytes lost, reported\n", i,
                       d.kind.c_str());
        if (mine[0].silent + mine[0].silent_tail != silent_before)
          std::fprintf(stderr, "damage %u (%s): written wrong without a report\n", i,
                       d.kind.c_str());
      }
      const std::lock_guard<std::mutex> lock(m);
      for (size_t t = 0; t < args.threads.size(); ++t) {
        Tally& all = tallies[t];
        const Tally& one = mine[t];
        all.damages += one.damages, all.silent += one.silent, all.silent_tail += one.silent_tail;
        all.far += one.far, all.tail_lost += one.tail_lost;
        all.thread_mismatch += one.thread_mismatch;
        all.programs_tried += one.programs_tried, all.programs_agree += one.programs_agree;
        all.lost.insert(all.lost.end(), one.lost.begin(), one.lost.end());
      }
    };
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::max(1u, args.jobs); ++j) workers.emplace_back(worker, j);
    for (std::thread& w : workers) w.join();

    for (size_t t = 0; t < args.threads.size(); ++t) {
      Tally& all = tallies[t];
      std::sort(all.lost.begin(), all.lost.end());
      const auto at = [&](double q) {
        return all.lost.empty() ? 0u
                                : all.lost[std::min(all.lost.size() - 1,
                                                    static_cast<size_t>(q * all.lost.size()))];
      };
      const size_t within_two = static_cast<size_t>(
          std::count_if(all.lost.begin(), all.lost.end(), [](uint32_t n) { return n <= 2; }));
      std::printf(
          "%s mode, -mt=%u: %llu damages; blocks wrong without a report %llu (trailing bytes %llu);"
          " blocks lost among those whose bytes survive: median %u, p99 %u, max %u, <= 2 in "
          "%.2f %%; far from the damage %llu; trailing bytes lost %llu; thread counts differ "
          "%llu\n",
          mode == Mode::fast ? "fast" : "normal", args.threads[t],
          static_cast<unsigned long long>(all.damages), static_cast<unsigned long long>(all.silent),
          static_cast<unsigned long long>(all.silent_tail), at(0.5), at(0.99),
          all.lost.empty() ? 0u : all.lost.back(),
          all.lost.empty() ? 100.0 : 100.0 * within_two / all.lost.size(),
          static_cast<unsigned long long>(all.far), static_cast<unsigned long long>(all.tail_lost),
          static_cast<unsigned long long>(all.thread_mismatch));
      if (all.silent || all.silent_tail || all.thread_mismatch) bad = true;
    }
    if (tallies[0].programs_tried)
      std::printf("%s mode: decoder and orlex test agree with the library on %llu of %llu\n",
                  mode == Mode::fast ? "fast" : "normal",
                  static_cast<unsigned long long>(tallies[0].programs_agree),
                  static_cast<unsigned long long>(tallies[0].programs_tried));
    if (tallies[0].programs_agree != tallies[0].programs_tried) bad = true;
  }
  return bad ? 1 : 0;
}

}  // namespace
}  // namespace orlex

int main(int argc, char** argv) {
  orlex::Args args;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      const auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
        return argv[++i];
      };
      if (a == "--blocks")
        args.blocks = static_cast<uint32_t>(std::stoul(value()));
      else if (a == "--damages")
        args.damages = static_cast<uint32_t>(std::stoul(value()));
      else if (a == "--seed")
        args.seed = static_cast<uint32_t>(std::stoul(value()));
      else if (a == "--jobs")
        args.jobs = static_cast<unsigned>(std::stoul(value()));
      else if (a == "--every")
        args.every = static_cast<uint32_t>(std::stoul(value()));
      else if (a == "--pipe")
        args.pipe = true;
      else if (a == "--only")
        args.only = std::stoll(value());
      else if (a == "--threads") {
        args.threads.clear();
        std::istringstream list(value());
        for (std::string t; std::getline(list, t, ',');)
          args.threads.push_back(static_cast<uint16_t>(std::stoul(t)));
      } else if (a == "--programs") {
        args.decoder = value();
        args.tool = value();
      } else if (args.wav.empty() && a[0] != '-')
        args.wav = a;
      else
        throw std::runtime_error("unknown argument " + a);
    }
    if (args.wav.empty() || args.blocks < 2 || args.threads.empty())
      throw std::runtime_error(
          "usage: orlex_damage_hunt FILE.wav [--blocks N] [--damages N] [--seed S] "
          "[--threads 1,8] [--jobs J] [--programs DECODER ORLEX --every K] [--pipe]");
    return orlex::hunt(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
