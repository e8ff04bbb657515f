// Speed of the frame encoder and decoder in both modes and at every level, and of their stages.
//
// The audio is a synthetic mix of tones and noise; set ORLEX_BENCH_WAV to a canonical
// 16-bit stereo WAV file to take the frames from it instead (its payload from byte 44).
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "common/codec/cpu_paths.h"
#include "common/codec/frame_math.h"
#include "common/codec/lpc_predict.h"
#include "common/codec/sections.h"
#include "common/format/bytes.h"
#include "common/format/format.h"
#include "decoder/decode_frame.h"
#include "encoder/channel_stream.h"
#include "encoder/encode_frame.h"
#include "encoder/lpc_analysis.h"
#include "encoder/residual_coding.h"

namespace orlex {
namespace {

using Bytes = std::vector<uint8_t>;

// Frames of the benchmark: whole frames of the mode, several so that the caches see
// more than one; PCM bytes of all of them back to back.
Bytes synthetic_pcm(uint32_t pairs) {
  // The seed is fixed, so every run with the same standard library draws the same noise and codes
  // the same audio; timings and ratios of two runs can then be compared.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 40);
  Bytes pcm(4 * pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    const double t = i / 44100.0;
    const double tone = 6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 331 * t) +
                        1500 * std::sin(2 * M_PI * 1250 * t) * std::sin(2 * M_PI * 0.5 * t);
    // The largest swing of the tones is 6000 + 3000 + 1500 + 800 = 11300, and the noise has a
    // standard deviation of 40, so the rounded value stays well inside the 16-bit range and the
    // cast below does not wrap.
    const double l = tone + noise(rng) + 800 * std::sin(2 * M_PI * 3100 * t);
    // The right channel carries 0.8 of the shared tone plus a noise draw and a tone of its own:
    // the channels are alike but not equal, which gives the stereo split something to gain and
    // something left to code.
    const double r = 0.8 * tone + noise(rng) - 500 * std::sin(2 * M_PI * 2000 * t);
    store_le16(&pcm[4 * i], static_cast<uint16_t>(static_cast<int16_t>(std::lround(l))));
    store_le16(&pcm[4 * i + 2], static_cast<uint16_t>(static_cast<int16_t>(std::lround(r))));
  }
  return pcm;
}

// Built once, on the first call, and shared by all benchmarks. Each of them reaches it before its
// timed loop, through frame_count, encode_all or Stage, so neither the synthesis nor the file read
// is measured.
const Bytes& audio() {
  static const Bytes pcm = [] {
    constexpr uint32_t kPairs = 16 * 16384;  // 16 fast frames, 64 normal frames: 1 MiB
    if (const char* path = std::getenv("ORLEX_BENCH_WAV")) {
      std::ifstream f(path, std::ios::binary);
      Bytes wav((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // The skip is 44 + 5292000 bytes. With the 1048576 bytes taken after it, a file needs at
      // least 6340620 bytes; a shorter or unreadable one falls through to the synthetic audio.
      const size_t skip = 44 + 4 * 44100 * 30;  // half a minute in: past any intro
      if (wav.size() >= skip + 4 * kPairs)
        return Bytes(wav.begin() + skip, wav.begin() + skip + 4 * kPairs);
    }
    return synthetic_pcm(kPairs);
  }();
  return pcm;
}

// The first argument of every benchmark here is the mode: 0 normal, anything else fast.
Mode mode_of(const benchmark::State& state) {
  return state.range(0) ? Mode::fast : Mode::normal;
}
uint32_t frame_pairs(Mode mode) {
  return frame_size(mode) / kBytesPerPair;
}
// Whole frames only, since the division drops a rest. The 1 MiB of audio() gives 16 fast or 64
// normal frames with nothing left over.
uint32_t frame_count(Mode mode) {
  return static_cast<uint32_t>(audio().size() / frame_size(mode));
}

// Codes all frames of the audio back to back into one block at `level`; returns the
// block (with 4 bytes in front for the checksum).
Bytes encode_all(Mode mode, FrameEncoderScratch& scratch, int level = kLevelFixed) {
  const uint32_t n = frame_pairs(mode);
  // Worst case: two channel streams for each frame, and one write margin behind the last of them.
  Bytes block(4 + frame_count(mode) * 2 * channel_stream_bound(mode, n) + section_write_room(n));
  OutputCursor out{block.data(), static_cast<uint32_t>(block.size()), 4};
  for (uint32_t f = 0; f < frame_count(mode); ++f)
    encode_frame(audio().data() + f * frame_size(mode), n, mode, out, scratch, level);
  // Cut to the bytes written, so that the size handed to decode_frame is the true end of the data
  // and not the worst-case room.
  block.resize(out.cursor);
  return block;
}

void BM_encode_frame(benchmark::State& state) {
  const Mode mode = mode_of(state);
  const int level = static_cast<int>(state.range(1));
  const auto scratch = std::make_unique<FrameEncoderScratch>();
  const auto search = std::make_unique<SearchScratch>();
  // The search memory is a separate allocation that the encoder scratch only points to, so it has
  // to live as long as frames are being coded.
  scratch->search = search.get();
  const uint32_t n = frame_pairs(mode);
  Bytes block(4 + frame_count(mode) * 2 * channel_stream_bound(mode, n) + section_write_room(n));
  uint32_t coded = 0;
  for (auto _ : state) {
    // A new cursor for each pass: every pass overwrites the same block from byte 4 on, and the
    // room reserved for one pass is enough for any number of them.
    OutputCursor out{block.data(), static_cast<uint32_t>(block.size()), 4};
    for (uint32_t f = 0; f < frame_count(mode); ++f)
      encode_frame(audio().data() + f * frame_size(mode), n, mode, out, *scratch, level);
    // The 4 bytes in front are not coded data and would distort the ratio. Each pass codes the
    // same frames, so the value of the last one serves for all.
    coded = out.cursor - 4;
    benchmark::DoNotOptimize(block.data());
  }
  // The iteration count comes first to make the whole product 64 bits wide; at 1 MiB a pass, 32
  // bits would wrap after 4096 passes.
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * frame_count(mode) * frame_size(mode)));
  // Coded size as a percentage of the PCM size: 50 means half, and lower is better.
  state.counters["ratio%"] = 100.0 * coded / (frame_count(mode) * frame_size(mode));
}
// Every level, in both layouts.
void level_args(benchmark::internal::Benchmark* b) {
  // The names follow the order of the values in Args: range(0) is the mode, range(1) the level.
  b->ArgNames({"fast", "level"});
  for (const int fast : {0, 1})
    for (int level = kLevelFixed; level <= kMaxLevel; ++level) b->Args({fast, level});
}
BENCHMARK(BM_encode_frame)->Apply(level_args);

// The decoder on the frames of each level (the levels must not slow it down).
void BM_decode_frame(benchmark::State& state) {
  const Mode mode = mode_of(state);
  const auto enc = std::make_unique<FrameEncoderScratch>();
  const auto search = std::make_unique<SearchScratch>();
  enc->search = search.get();
  const auto dec = std::make_unique<FrameDecoderScratch>();
  // Coded once before the loop, so that only decoding is timed.
  const Bytes block = encode_all(mode, *enc, static_cast<int>(state.range(1)));
  const uint32_t n = frame_pairs(mode);
  Bytes pcm(audio().size());
  for (auto _ : state) {
    // One cursor runs through the whole block, so the frames have to be decoded in the order in
    // which encode_all wrote them.
    uint32_t cursor = 4;
    for (uint32_t f = 0; f < frame_count(mode); ++f) {
      const bool ok = decode_frame(block.data(), static_cast<uint32_t>(block.size()), n, mode,
                                   cursor, pcm.data() + f * frame_size(mode), *dec);
      benchmark::DoNotOptimize(ok);
    }
  }
  // Compared after the loop, outside the timing, on the output of the last pass. A mismatch turns
  // the result into an error, so no speed is reported for a decoder that returns wrong samples.
  if (pcm != Bytes(audio().begin(), audio().begin() + pcm.size()))
    state.SkipWithError("round trip differs");
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * frame_count(mode) * frame_size(mode)));
}
BENCHMARK(BM_decode_frame)->Apply(level_args);

// Stages, on the side channel of the first frame of the mode after its fixed predictor.
struct Stage {
  // mode and n have to stay ahead of the vectors: members are initialized in the order of their
  // declaration, and the vectors take their size from n.
  Mode mode;
  uint32_t n;
  // e holds the side channel after the fixed predictor, r what the LPC predictor leaves of e. The
  // benchmarks take whichever of them is the input of their stage.
  std::vector<int32_t> side, mid, e, r;
  double a[kMaxLpcOrder];

  explicit Stage(Mode m) : mode(m), n(frame_pairs(m)), side(n), mid(n), e(n), r(n) {
    split_stereo(audio().data(), n, side.data(), mid.data());
    apply_fixed_predictor(side.data(), n, kPredictorSecondOrder, e.data());
    // The coefficients go through the 16-bit half format and back before use, so r belongs to the
    // rounded values in a. The restore benchmarks pass the same a with r; unrounded coefficients
    // would not match.
    double c[kMaxLpcOrder];
    compute_lpc(e.data(), n, lpc_order(mode), c);
    uint16_t field[kMaxLpcOrder];
    for (uint32_t k = 0; k < lpc_order(mode); ++k)
      field[k] = float_to_half(static_cast<float>(c[k]));
    load_lpc_coefficients(field, lpc_order(mode), a);
    compute_lpc_residuals(e.data(), n, a, mode, r.data());
  }
  void count(benchmark::State& state) const {  // bytes of PCM one channel stands for
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * n));
  }
};

void BM_split_stereo(benchmark::State& state) {
  Stage s(mode_of(state));
  for (auto _ : state) {
    // Writes the same values over the Stage's own buffers each time, so no pass changes the work
    // of the next.
    split_stereo(audio().data(), s.n, s.side.data(), s.mid.data());
    benchmark::DoNotOptimize(s.side.data());
  }
  s.count(state);
}
BENCHMARK(BM_split_stereo)->ArgName("fast")->Arg(0)->Arg(1);

void BM_compute_lpc(benchmark::State& state) {
  Stage s(mode_of(state));
  double c[kMaxLpcOrder];
  for (auto _ : state) {
    compute_lpc(s.e.data(), s.n, lpc_order(s.mode), c);
    benchmark::DoNotOptimize(c);
  }
  s.count(state);
}
BENCHMARK(BM_compute_lpc)->ArgName("fast")->Arg(0)->Arg(1);

// The windowed autocorrelation of level 2: path 0 portable, 1 AVX2.
void BM_windowed_autocorrelation(benchmark::State& state) {
  Stage s(mode_of(state));
  const bool avx2 = state.range(1) == 1;
  if (avx2 && !cpu_has_avx2_bmi2_fma()) return state.SkipWithError("no AVX2");
  std::vector<double> y(s.n);
  for (uint32_t i = 0; i < s.n; ++i) y[i] = s.e[i] * (0.5 + 0.5 * i / s.n);
  double r[kMaxLpcOrder + 1];
  for (auto _ : state) {
    if (avx2) {
      compute_windowed_autocorrelation_avx2(y.data(), s.n, lpc_order(s.mode), r);
    } else {
      compute_windowed_autocorrelation_portable(y.data(), s.n, lpc_order(s.mode), r);
    }
    benchmark::DoNotOptimize(r);
  }
  s.count(state);
}
BENCHMARK(BM_windowed_autocorrelation)->ArgNames({"fast", "path"})->ArgsProduct({{0, 1}, {0, 1}});

// Residual loops: 0 exact grouping, 1 regrouped portable, 2 regrouped AVX2.
void BM_lpc_residuals(benchmark::State& state) {
  Stage s(mode_of(state));
  const int64_t path = state.range(1);
  if (path == 2 && !cpu_has_avx2_bmi2_fma()) return state.SkipWithError("no AVX2");
  for (auto _ : state) {
    if (path == 0) compute_lpc_residuals(s.e.data(), s.n, s.a, s.mode, s.r.data());
    if (path == 1)
      compute_lpc_residuals_regrouped_portable(s.e.data(), s.n, s.a, s.mode, s.r.data());
    if (path == 2) compute_lpc_residuals_regrouped_avx2(s.e.data(), s.n, s.a, s.mode, s.r.data());
    benchmark::DoNotOptimize(s.r.data());
  }
  s.count(state);
}
BENCHMARK(BM_lpc_residuals)->ArgNames({"fast", "path"})->ArgsProduct({{0, 1}, {0, 1, 2}});

// A channel stream from its residuals, by the rule of normal and fast mode (trial 0) or
// with the low plane's coder by trial (trial 1, level 2).
void BM_write_channel_stream(benchmark::State& state) {
  Stage s(mode_of(state));
  const LowPlaneRule rule = state.range(1) ? LowPlaneRule::by_trial : LowPlaneRule::by_estimate;
  const auto scratch = std::make_unique<ResidualScratch>();
  Bytes buffer(channel_stream_bound(s.mode, s.n) + section_write_room(s.n));
  for (auto _ : state) {
    OutputCursor out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
    write_channel_stream(ChannelHead{}, s.r.data(), s.n, s.mode, rule, out, *scratch);
    benchmark::DoNotOptimize(buffer.data());
  }
  s.count(state);
}
BENCHMARK(BM_write_channel_stream)->ArgNames({"fast", "trial"})->ArgsProduct({{0, 1}, {0, 1}});

// The zigzag split of a channel's residuals into its two planes: portable (path 0) or
// AVX2 (path 1).
void BM_split_codes(benchmark::State& state) {
  Stage s(mode_of(state));
  const bool avx2 = state.range(1) == 1;
  if (avx2 && !cpu_has_avx2_bmi2_fma()) return state.SkipWithError("no AVX2");
  Bytes high(s.n), low(s.n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(avx2 ? split_codes_avx2(s.r.data(), s.n, high.data(), low.data())
                                  : split_codes_portable(s.r.data(), s.n, high.data(), low.data()));
    benchmark::ClobberMemory();
  }
  s.count(state);
}
BENCHMARK(BM_split_codes)->ArgNames({"fast", "path"})->ArgsProduct({{0, 1}, {0, 1}});

// Fast mode's residuals and their planes: the regrouped AVX2 loop, then the AVX2 split
// (path 0), or both in one AVX2 pass (path 1) or AVX-512 pass (path 2).
void BM_order2_residual_codes(benchmark::State& state) {
  Stage s(Mode::fast);
  const int64_t path = state.range(0);
  if (!cpu_has_avx2_bmi2_fma()) return state.SkipWithError("no AVX2");
  if (path == 2 && !cpu_has_avx512()) return state.SkipWithError("no AVX-512");
  Bytes high(s.n), low(s.n);
  for (auto _ : state) {
    if (path > 0) {
      const auto form = path == 1 ? order2_residual_codes_avx2 : order2_residual_codes_avx512;
      benchmark::DoNotOptimize(form(s.e.data(), s.n, s.a, s.r.data(), high.data(), low.data()));
    } else {
      compute_lpc_residuals_regrouped_avx2(s.e.data(), s.n, s.a, s.mode, s.r.data());
      benchmark::DoNotOptimize(split_codes_avx2(s.r.data(), s.n, high.data(), low.data()));
    }
    benchmark::ClobberMemory();
  }
  s.count(state);
}
BENCHMARK(BM_order2_residual_codes)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);

void BM_estimate_entropy(benchmark::State& state) {
  Stage s(mode_of(state));
  Bytes low(s.n);
  // Prepared outside the timing. The cast keeps the low 8 bits of each code: 300 becomes 44.
  for (uint32_t i = 0; i < s.n; ++i) low[i] = static_cast<uint8_t>(zigzag(s.r[i]));
  for (auto _ : state) benchmark::DoNotOptimize(estimate_entropy(low.data(), s.n / 4));
  s.count(state);
}
BENCHMARK(BM_estimate_entropy)->ArgName("fast")->Arg(0)->Arg(1);

void BM_restore_lpc_pair(benchmark::State& state) {
  Stage s(mode_of(state));
  std::vector<int32_t> v0(s.n), v1(s.n);
  for (auto _ : state) {
    // The restore works in place, so each pass needs the residuals afresh; the copies are made
    // with the clock stopped.
    state.PauseTiming();
    v0 = s.r;
    v1 = s.r;
    state.ResumeTiming();
    restore_lpc_pair(v0.data(), s.a, v1.data(), s.a, s.n, s.mode);
    benchmark::DoNotOptimize(v0.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * s.n));  // both channels
}
BENCHMARK(BM_restore_lpc_pair)->ArgName("fast")->Arg(0)->Arg(1);

// Two frames' channels at once; path 0 the portable pair loops, 1 the dispatched form,
// 2 the forms up to SSE4.1.
void BM_restore_lpc_quad(benchmark::State& state) {
  Stage s(mode_of(state));
  const int64_t path = state.range(1);
  if (path == 2 && !cpu_has_sse41()) return state.SkipWithError("no SSE4.1");
  limit_cpu_paths(path == 0   ? CpuPaths::portable
                  : path == 2 ? CpuPaths::sse41
                              : CpuPaths::avx2_bmi2_fma);
  std::vector<int32_t> v[4];
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& c : v) c = s.r;
    state.ResumeTiming();
    int32_t* const p[4] = {v[0].data(), v[1].data(), v[2].data(), v[3].data()};
    const double* const a[4] = {s.a, s.a, s.a, s.a};
    restore_lpc_quad(p, a, s.n, s.mode);
    benchmark::DoNotOptimize(v[0].data());
  }
  limit_cpu_paths(CpuPaths::avx512);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 8 * s.n));  // two frames
}
BENCHMARK(BM_restore_lpc_quad)->ArgNames({"fast", "path"})->ArgsProduct({{0, 1}, {0, 1, 2}});

// Four frames' channels at once: path 0 two runs of the four-lane form, 1 the dispatched
// form (eight lanes where AVX-512 runs).
void BM_restore_lpc_octet(benchmark::State& state) {
  Stage s(mode_of(state));
  limit_cpu_paths(state.range(1) ? CpuPaths::avx512 : CpuPaths::avx2_bmi2_fma);
  std::vector<int32_t> v[8];
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& c : v) c = s.r;
    state.ResumeTiming();
    int32_t* const p[8] = {v[0].data(), v[1].data(), v[2].data(), v[3].data(),
                           v[4].data(), v[5].data(), v[6].data(), v[7].data()};
    const double* const a[8] = {s.a, s.a, s.a, s.a, s.a, s.a, s.a, s.a};
    restore_lpc_octet(p, a, s.n, s.mode);
    benchmark::DoNotOptimize(v[0].data());
  }
  limit_cpu_paths(CpuPaths::avx512);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 16 * s.n));  // four frames
}
BENCHMARK(BM_restore_lpc_octet)->ArgNames({"fast", "path"})->ArgsProduct({{0, 1}, {0, 1}});

// The one-pass inverse of the fixed predictors and stereo: 0 portable (the two
// passes), 1 AVX2, 2 AVX-512.
void BM_reconstruct_pcm(benchmark::State& state) {
  Stage s(mode_of(state));
  const int64_t path = state.range(1);
  if (path == 1 && !cpu_has_avx2_bmi2_fma()) return state.SkipWithError("no AVX2");
  if (path == 2 && !cpu_has_avx512()) return state.SkipWithError("no AVX-512");
  Bytes pcm(4 * s.n);
  std::vector<int32_t> side(s.n), mid(s.n);
  for (auto _ : state) {
    state.PauseTiming();
    side = s.e;
    mid = s.e;
    state.ResumeTiming();
    if (path == 2)
      reconstruct_pcm_avx512(side.data(), 1, mid.data(), 1, s.n, pcm.data());
    else if (path == 1)
      reconstruct_pcm_avx2(side.data(), 1, mid.data(), 1, s.n, pcm.data());
    else
      reconstruct_pcm_portable(side.data(), 1, mid.data(), 1, s.n, pcm.data());
    benchmark::DoNotOptimize(pcm.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * s.n));
}
BENCHMARK(BM_reconstruct_pcm)->ArgNames({"fast", "path"})->ArgsProduct({{0, 1}, {0, 1, 2}});

}  // namespace
}  // namespace orlex
