// Fuzz target: the seekable decoder object against the whole-file decode of the same bytes.
// SPDX-License-Identifier: MIT
//
// An input is a prefix of kPrefix bytes that chooses how the object is opened and what it is
// asked, then an .orlex image. Byte 0: bit 0 check off, bits 1-2 threads (1..3), bit 3 open by
// path (a temporary file, opened twice: the second time on the plan kept) instead of callbacks, bit
// 4 read floats, bit 5 callbacks without a seek (an input read front to back). Bytes 1.. :
// operations of two bytes each (a kind and an argument): seeks to the first pair, the last, the
// end, past it, a block edge or a share of the audio; reads of 0, 1, a few, a block and a half or
// the rest.
//
// Every pair the object returns must equal the pair at its place in the whole decode
// (orlex_decode_buffer_with): always with checking on, and in the blocks that decode finds
// intact with checking off. A read is damaged exactly when a block it touched is (checked), or
// only then (unchecked); the object tells each damaged block once, when a read first touches
// it, and only blocks that decode finds damaged too. Refusals agree in kind.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "decoder/plan_cache.h"
#include "include/orlex/orlex.h"

namespace {

constexpr size_t kPrefix = 16;
constexpr uint64_t kBlockPairs = (1u << 20) / 4;
// Larger reads are cut to this, so that an image announcing gigabytes stays quick.
constexpr uint64_t kMaxRead = kBlockPairs * 3 / 2 + 7;

[[noreturn]] void fault(const char* what, uint64_t a = 0, uint64_t b = 0) {
  std::fprintf(stderr, "decoder_object_fuzz: %s (%llu, %llu)\n", what,
               static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  std::abort();
}

// ORLEX_FUZZ_TRACE set: what is asked and answered, on standard error (to read a reproducer).
const bool kTrace = std::getenv("ORLEX_FUZZ_TRACE") != nullptr;

struct Memory {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

long long memory_read(void* context, void* buffer, size_t size) {
  Memory& m = *static_cast<Memory*>(context);
  const size_t n = std::min(size, m.size - std::min(m.at, m.size));
  if (n) std::memcpy(buffer, m.data + m.at, n);
  m.at += n;
  return static_cast<long long>(n);
}

long long memory_seek(void* context, long long offset, int whence) {
  Memory& m = *static_cast<Memory*>(context);
  long long base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<long long>(m.at)
                                        : static_cast<long long>(m.size);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  if (offset < -base) return -1;
  m.at = static_cast<size_t>(base + offset);
  return static_cast<long long>(m.at);
}

void collect(void* context, uint32_t block, uint32_t) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(block);
}

// The whole decode: the samples of its data chunk and the blocks it found damaged.
struct Whole {
  orlex_status status = ORLEX_OK;
  std::vector<int16_t> samples;  // interleaved, data size / 4 pairs
  std::set<uint32_t> damaged;
};

uint32_t le32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

Whole decode_whole(const uint8_t* image, size_t size) {
  Whole w;
  std::vector<uint32_t> reported;
  orlex_decode_options o;
  orlex_decode_options_init(&o);
  o.threads = 1;
  o.on_damage = collect;
  o.damage_context = &reported;
  uint8_t* out = nullptr;
  size_t out_size = 0;
  w.status = orlex_decode_buffer_with(image, size, &o, &out, &out_size);
  if (w.status != ORLEX_OK && w.status != ORLEX_DAMAGED) return w;
  if ((w.status == ORLEX_DAMAGED) == reported.empty()) fault("whole decode: status and reports");
  w.damaged.insert(reported.begin(), reported.end());
  // The data chunk stands at 36, or after the one extra chunk there.
  size_t at = 36;
  if (out_size < at + 8) fault("whole decode: short WAV");
  if (std::memcmp(out + at, "data", 4) != 0) at += 8 + le32(out + at + 4);
  if (out_size < at + 8 || std::memcmp(out + at, "data", 4) != 0) fault("whole decode: no data");
  const uint64_t pairs = le32(out + at + 4) / 4;
  if (out_size < at + 8 + pairs * 4) fault("whole decode: data cut");
  w.samples.resize(pairs * 2);
  for (uint64_t i = 0; i < pairs * 2; ++i) {
    const uint8_t* p = out + at + 8 + 2 * i;
    w.samples[i] = static_cast<int16_t>(p[0] | p[1] << 8);
  }
  orlex_free(out);
  return w;
}

// The refusals of a header, which both ways of reading give alike.
bool refused(orlex_status s) {
  return s != ORLEX_OK && s != ORLEX_DAMAGED;
}

std::string temp_path() {
  return (std::filesystem::temp_directory_path() /
          ("orlex-decoder-object-fuzz-" + std::to_string(getpid()) + ".orlex"))
      .string();
}

uint64_t position_of(uint8_t arg, uint64_t pairs) {
  switch (arg & 7) {
    case 0:
      return 0;
    case 1:
      return pairs ? pairs - 1 : 0;
    case 2:
      return pairs;
    case 3:
      return pairs + 1 + (arg >> 3);  // past the end
    case 4:
      return (arg >> 3) % 4 * kBlockPairs;  // a block's first pair
    case 5:
      return (arg >> 3) % 4 * kBlockPairs + kBlockPairs - 1;  // a block's last pair
    default:
      return pairs * (arg >> 3) / 31;
  }
}

uint64_t read_size_of(uint8_t arg, uint64_t pairs) {
  switch (arg & 7) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2 + (arg >> 3);
    case 3:
      return 4093 + (arg >> 3) * 1000;
    case 4:
      return kBlockPairs + 1;
    case 5:
      return kBlockPairs * 3 / 2;
    default:
      return pairs + (arg >> 3);  // the rest, and more
  }
}

struct Reads {
  Memory memory;
  std::vector<uint32_t> reported;
};

void run(const uint8_t* control, const uint8_t* image, size_t size) {
  const bool check = !(control[0] & 1);
  const unsigned threads = 1 + (control[0] >> 1 & 3) % 3;
  const bool by_path = control[0] & 8;
  const bool floats = control[0] & 16;
  const bool forward = !by_path && (control[0] & 32);

  const Whole whole = decode_whole(image, size);

  Reads r{{image, size}, {}};
  orlex_decoder_options o;
  orlex_decoder_options_init(&o);
  o.threads = threads;
  o.check = check ? 1 : 0;
  o.on_damage = collect;
  o.damage_context = &r.reported;
  orlex_decoder* d = nullptr;
  orlex_status opened;
  std::string path;
  if (by_path) {
    path = temp_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const bool written = std::fwrite(image, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return;
    // Opened twice, the second time on the plan the first kept: the process's cache keeps every
    // file for this input (a file just written included), and nothing after it, as the same
    // path soon holds other bytes of the same size, inode and times.
    orlex::PlanCache& plans = orlex::process_plans();
    const orlex::PlanCache::Limits limits = plans.limits();
    plans.set_limits({.entries = 4, .bytes = limits.bytes, .margin_ns = -3'600'000'000'000});
    opened = orlex_decoder_open_file(path.c_str(), &o, &d);
    if (opened == ORLEX_OK) {
      orlex_decoder_close(d);
      d = nullptr;
      if (plans.entries() != 1) fault("the plan of a file opened was not kept", plans.entries());
      opened = orlex_decoder_open_file(path.c_str(), &o, &d);
    }
    plans.set_limits({.entries = 0, .bytes = limits.bytes, .margin_ns = limits.margin_ns});
    plans.set_limits(limits);
  } else {
    opened = orlex_decoder_open(memory_read, forward ? nullptr : memory_seek, &r.memory, &o, &d);
  }
  if (!path.empty()) std::remove(path.c_str());  // the object keeps its descriptor
  if (opened != ORLEX_OK) {
    if (d) fault("refused open set the object");
    // The whole decode may refuse what the object takes (more data than the image could hold);
    // never the other way round, and a refusal is the same one.
    if (!refused(whole.status)) fault("open refused what the whole decode takes", opened);
    if (opened != whole.status) fault("refusals differ", opened, whole.status);
    return;
  }
  const bool compare = !refused(whole.status);
  if (kTrace) {
    std::fprintf(stderr,
                 "check %d threads %u path %d floats %d forward %d; whole decode %d, damaged:",
                 check, threads, by_path, floats, forward, whole.status);
    for (uint32_t b : whole.damaged) std::fprintf(stderr, " %u", b);
    std::fprintf(stderr, "\nfirst pair of each block:");
    for (uint64_t p = 0; p < whole.samples.size(); p += 2 * kBlockPairs)
      std::fprintf(stderr, " %d,%d", whole.samples[p], whole.samples[p + 1]);
    std::fprintf(stderr, "\n");
  }
  if (refused(whole.status) && whole.status != ORLEX_CONTAINER_TOO_LARGE)
    fault("object took what the whole decode refuses", whole.status);

  orlex_decoder_info info;
  orlex_decoder_info_init(&info);
  if (orlex_decoder_get_info(d, &info) != ORLEX_OK) fault("get_info");
  if (kTrace)
    std::fprintf(stderr, "pairs %llu blocks %u placed %u\n",
                 static_cast<unsigned long long>(info.sample_pairs), info.blocks,
                 info.blocks_placed);
  const uint64_t pairs = info.sample_pairs;
  if (compare && pairs != whole.samples.size() / 2) fault("pairs", pairs, whole.samples.size() / 2);
  if (info.checked != (check ? 1 : 0)) fault("checked");
  if (info.blocks_placed > info.blocks) fault("placed", info.blocks_placed, info.blocks);
  if (compare && !forward)
    for (uint32_t b = info.blocks_placed; b < info.blocks; ++b)
      if (!whole.damaged.count(b)) fault("a block not placed is intact in the whole decode", b);

  // Blocks are of kBlockPairs but the last, which takes a short remainder (up to half a block).
  const auto block_of = [&info](uint64_t pair) {
    return static_cast<uint32_t>(std::min<uint64_t>(pair / kBlockPairs, info.blocks - 1));
  };
  // Where the two verdicts may differ, both sound and both known:
  // - pending: a record after a damaged one, whose place the whole decode proves only by the
  //   lengths to the end, which a damaged block after it leaves unproved; the object takes the
  //   lengths counted out at its open as the proof, so reads the block as sound (its samples are
  //   still compared).
  // - kept_last: a last record whose length is too small, which the whole decode reads on past
  //   and keeps the frames of; the object zero-fills them (the block told damaged by both).
  const auto must_tell = [&whole](uint32_t b) {
    const bool before = !whole.damaged.empty() && *whole.damaged.begin() < b;
    const bool after = !whole.damaged.empty() && *whole.damaged.rbegin() > b;
    return !(before && after);
  };
  // Each damaged block is told once in the object's life, by the first read that touches it.
  std::set<uint32_t> told;
  std::vector<int16_t> got16;
  std::vector<float> gotf;
  uint64_t at = 0;
  for (size_t k = 1; k + 1 < kPrefix; k += 2) {
    const uint8_t kind = control[k], arg = control[k + 1];
    r.reported.clear();
    if (kind & 1) {
      const uint64_t to = position_of(arg, pairs);
      const orlex_status s = orlex_decoder_seek(d, to);
      if (kTrace) std::fprintf(stderr, "seek %llu: %d\n", static_cast<unsigned long long>(to), s);
      if (!r.reported.empty()) fault("a seek reported damage");
      const bool can = to <= pairs && (!forward || to >= at);
      if (s != (can ? ORLEX_OK : ORLEX_SEEK_FAILED)) fault("seek status", s, to);
      if (s == ORLEX_OK) at = to;
      if (orlex_decoder_tell(d) != at) fault("tell after seek", orlex_decoder_tell(d), at);
      continue;
    }
    const uint64_t n = std::min(read_size_of(arg, pairs), kMaxRead);
    size_t n_read = 12345;
    orlex_status s;
    if (floats) {
      gotf.assign(n * 2 + 2, 7.0f);
      s = orlex_decoder_read_float(d, gotf.data(), n, &n_read);
    } else {
      got16.assign(n * 2 + 2, 0x5a5a);
      s = orlex_decoder_read(d, got16.data(), n, &n_read);
    }
    if (kTrace) {
      std::fprintf(stderr,
                   "read %llu at %llu: %d, %zu read, told:", static_cast<unsigned long long>(n),
                   static_cast<unsigned long long>(at), s, n_read);
      for (uint32_t b : r.reported) std::fprintf(stderr, " %u", b);
      std::fprintf(stderr, "\n");
    }
    if (s != ORLEX_OK && s != ORLEX_DAMAGED) fault("read status", s);
    const uint64_t expect = std::min<uint64_t>(n, pairs - std::min(at, pairs));
    if (n_read != expect) fault("pairs read", n_read, expect);
    // Nothing written past what was read.
    for (uint64_t i = n_read * 2; i < n * 2 + 2; ++i)
      if (floats ? gotf[i] != 7.0f : got16[i] != 0x5a5a) fault("written past the read", i);
    const uint32_t first = block_of(at), last = n_read ? block_of(at + n_read - 1) : 0;
    const auto touched = [&](uint32_t b) { return n_read && b >= first && b <= last; };
    for (uint32_t b : r.reported) {
      if (!told.insert(b).second) fault("a block told twice", b);
      if (!touched(b)) fault("told a block not touched", b);
    }
    if (!r.reported.empty() && s != ORLEX_DAMAGED) fault("told damage, status ok", s);
    if (compare) {
      bool any = false;
      for (uint32_t b : whole.damaged) any = any || (touched(b) && must_tell(b));
      // Read front to back, a block after a damaged one may have no proved place (told as
      // damage) where the whole decode, which seeks, proves it; its samples are not compared.
      for (uint32_t b : r.reported)
        if (!forward && !whole.damaged.count(b))
          fault("told a block the whole decode finds intact", b);
      bool damaged_touched = false;
      for (uint32_t b : whole.damaged) damaged_touched = damaged_touched || touched(b);
      if (!forward && s == ORLEX_DAMAGED && !damaged_touched)
        fault("damaged, yet every block touched is intact");
      if (check && any && s != ORLEX_DAMAGED) fault("a damaged block read as ok");
      for (uint64_t i = 0; i < n_read * 2; ++i) {
        const uint64_t pair = at + i / 2;
        if (!check && whole.damaged.count(block_of(pair))) {
          // A damaged block read unchecked: where both decoded the frame, the same samples
          // (the whole decode zero-fills from a frame that fails on; the object locates the
          // frames after it by their lengths, or zero-fills the ones it cannot decode).
          const int16_t w = whole.samples[pair * 2 + i % 2];
          const float g = floats ? gotf[i] * 32768.0f : got16[i];
          if (w != 0 && g != 0 && g != w && !(forward && told.count(block_of(pair))))
            fault("unchecked sample differs where both decoded", pair, i % 2);
          continue;
        }
        if (forward && told.count(block_of(pair))) continue;
        const int16_t want = whole.samples[pair * 2 + i % 2];
        const bool zero = floats ? gotf[i] == 0.0f : got16[i] == 0;
        if (zero && block_of(pair) + 1 == info.blocks && whole.damaged.count(block_of(pair)))
          continue;  // kept_last above
        if (floats ? gotf[i] != static_cast<float>(want) / 32768.0f : got16[i] != want) {
          if (kTrace)
            std::fprintf(stderr, "pair %llu channel %d: %g, whole decode %d\n",
                         static_cast<unsigned long long>(pair), static_cast<int>(i % 2),
                         floats ? gotf[i] * 32768.0 : got16[i], want);
          fault("sample differs from the whole decode at pair", pair, i % 2);
        }
      }
      if (check)
        for (uint32_t b : whole.damaged)
          if (touched(b) && must_tell(b) && !told.count(b)) fault("a damaged block never told", b);
    }
    at += n_read;
    if (orlex_decoder_tell(d) != at) fault("tell after read", orlex_decoder_tell(d), at);
  }
  orlex_decoder_close(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrefix) return 0;
  // The image in a buffer of its own size, so that reads past it show.
  const std::vector<uint8_t> image(data + kPrefix, data + size);
  run(data, image.data(), image.size());
  return 0;
}
