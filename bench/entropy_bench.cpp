// Speed of the FSE and Huffman block coders on audio-like planes, and of an independent decoder.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/entropy/fse.h"
#include "common/entropy/fse_compress.h"
#include "common/entropy/fse_decompress.h"
#include "common/entropy/fse_table.h"
#include "common/entropy/histogram.h"
#include "common/entropy/huf.h"
#include "common/entropy/huf_compress.h"
#include "common/entropy/huf_table.h"
#include "common/entropy/test_planes.h"
#include "common/entropy/zstd_frame_test_util.h"

namespace orlex {
namespace {
// Planes: byte planes of residuals with a two-sided geometric law; the scale sets
// how skewed they are (high planes are skewed, low planes of loud audio flatter).
std::vector<uint8_t> plane_for(const benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const double scale = static_cast<double>(state.range(1));
  return test::geometric_plane(n, scale, n * 7 + static_cast<uint64_t>(scale));
}

// n * entropy / 8: the order-0 bound of the payload, without a table description.
double entropy_bytes(const std::vector<uint8_t>& plane) {
  return static_cast<double>(plane.size()) * test::entropy_bits_per_byte(plane) / 8;
}

void report(benchmark::State& state, const std::vector<uint8_t>& plane, size_t payload,
            size_t description) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plane.size()));
  const double bound = entropy_bytes(plane);
  state.counters["payload"] = static_cast<double>(payload);
  state.counters["table"] = static_cast<double>(description);
  state.counters["entropy"] = bound;
  // Payload against n * entropy / 8 plus the table description, in percent above it.
  state.counters["excess%"] =
      100.0 * (static_cast<double>(payload) / (bound + static_cast<double>(description)) - 1.0);
}

size_t fse_description_size(const std::vector<uint8_t>& payload) {
  FseNorm norm;
  return read_fse_description(norm, payload.data(), payload.size(), kFseMaxTableLogRead);
}

size_t huf_description_size(const std::vector<uint8_t>& payload) {
  HufDecodeTable table;
  return read_tree_description(table, payload.data(), payload.size()) + kHufJumpTableSize;
}

void BM_FSE_compress(benchmark::State& state) {
  const auto plane = plane_for(state);
  std::vector<uint8_t> out(FSE_compressBound(plane.size()));
  size_t r = 0;
  for (auto _ : state) {
    r = FSE_compress(out.data(), out.size(), plane.data(), plane.size());
    benchmark::DoNotOptimize(r);
  }
  out.resize(r);
  report(state, plane, r, r >= 2 ? fse_description_size(out) : 0);
}

void BM_FSE_decompress(benchmark::State& state) {
  const auto plane = plane_for(state);
  std::vector<uint8_t> payload(FSE_compressBound(plane.size()));
  payload.resize(FSE_compress(payload.data(), payload.size(), plane.data(), plane.size()));
  std::vector<uint8_t> out(plane.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        FSE_decompress(out.data(), out.size(), payload.data(), payload.size()));
  }
  if (out != plane) state.SkipWithError("round trip failed");
  report(state, plane, payload.size(), fse_description_size(payload));
}

void BM_HUF_compress(benchmark::State& state) {
  const auto plane = plane_for(state);
  std::vector<uint8_t> out(HUF_compressBound(plane.size()));
  size_t r = 0;
  for (auto _ : state) {
    r = HUF_compress(out.data(), out.size(), plane.data(), plane.size());
    benchmark::DoNotOptimize(r);
  }
  out.resize(r);
  report(state, plane, r, r >= 2 ? huf_description_size(out) : 0);
}

std::vector<uint8_t> huf_payload(const std::vector<uint8_t>& plane) {
  std::vector<uint8_t> payload(HUF_compressBound(plane.size()));
  payload.resize(HUF_compress(payload.data(), payload.size(), plane.data(), plane.size()));
  return payload;
}

void BM_HUF_decompress(benchmark::State& state) {
  const auto plane = plane_for(state);
  const auto payload = huf_payload(plane);
  std::vector<uint8_t> out(plane.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        HUF_decompress(out.data(), out.size(), payload.data(), payload.size()));
  }
  if (out != plane) state.SkipWithError("round trip failed");
  report(state, plane, payload.size(), huf_description_size(payload));
}

// The tree description of one plane's payload read into its decoding table.
void BM_HUF_tree_description(benchmark::State& state) {
  const auto plane = plane_for(state);
  const auto payload = huf_payload(plane);
  HufDecodeTable table;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_tree_description(table, payload.data(), payload.size()));
    benchmark::ClobberMemory();
  }
  state.counters["table"] = static_cast<double>(huf_description_size(payload));
  state.counters["bits"] = table.max_bits;
}

// The same Huffman payloads in a minimal frame, decoded by the independent decoder
// with a reused context: its time includes its table building, as ours does.
void BM_zstd_HUF_decompress(benchmark::State& state) {
  const auto plane = plane_for(state);
  const auto payload = huf_payload(plane);
  const auto frame = test::wrap_in_zstd_frame(payload, plane.size());
  std::vector<uint8_t> out(plane.size());
  ZSTD_DCtx* const dctx = ZSTD_createDCtx();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size()));
  }
  ZSTD_freeDCtx(dctx);
  if (out != plane) state.SkipWithError("round trip failed");
  report(state, plane, payload.size(), huf_description_size(payload));
}

// Histogram of a plane for the table kernels: counts, largest symbol, distinct symbols.
struct PlaneCounts {
  uint32_t counts[256] = {};
  unsigned max_symbol = 0;
  unsigned distinct = 0;
  explicit PlaneCounts(const std::vector<uint8_t>& plane) {
    for (const uint8_t b : plane) ++counts[b];
    for (unsigned s = 0; s < 256; ++s)
      if (counts[s]) max_symbol = s, ++distinct;
  }
};

// The plane of a benchmark's arguments (size, scale), its counts and the norms the
// encoder chooses for it.
struct NormedPlane {
  std::vector<uint8_t> plane;
  PlaneCounts h;
  FseNorm norm;
  explicit NormedPlane(const benchmark::State& state)
      : plane(test::geometric_plane(static_cast<size_t>(state.range(0)),
                                    static_cast<double>(state.range(1)), 6)),
        h(plane) {
    choose_and_normalize(norm, h.counts, h.max_symbol, plane.size(), h.distinct,
                         kFseMaxTableLogWrite);
  }
};

// Code lengths of one plane: the fast construction (path 0) against package-merge on
// every plane (path 1), the form before it.
void BM_HUF_code_lengths(benchmark::State& state) {
  const auto plane = test::geometric_plane(static_cast<size_t>(state.range(0)),
                                           static_cast<double>(state.range(1)), 5);
  const PlaneCounts h(plane);
  uint8_t lengths[256];
  for (auto _ : state) {
    const unsigned longest =
        state.range(2) == 0
            ? build_code_lengths(lengths, h.counts, h.max_symbol, kHufMaxBitsWrite)
            : build_code_lengths_package_merge(lengths, h.counts, h.max_symbol, kHufMaxBitsWrite);
    benchmark::DoNotOptimize(longest);
    benchmark::DoNotOptimize(lengths);
  }
  state.counters["symbols"] = h.distinct;
}

// The FSE table work of one plane: choice of the accuracy log and normalisation, then
// the spread (path 0) or the cell-by-cell reference spread (path 1).
void BM_FSE_table(benchmark::State& state) {
  const auto plane = test::geometric_plane(static_cast<size_t>(state.range(0)),
                                           static_cast<double>(state.range(1)), 6);
  const PlaneCounts h(plane);
  FseNorm norm;
  uint8_t cells[kFseMaxTableSize];
  for (auto _ : state) {
    choose_and_normalize(norm, h.counts, h.max_symbol, plane.size(), h.distinct,
                         kFseMaxTableLogWrite);
    if (state.range(2) == 0) {
      spread_fse_symbols(cells, norm);
    } else {
      spread_fse_symbols_reference(cells, norm);
    }
    benchmark::DoNotOptimize(cells);
  }
  state.counters["log"] = norm.table_log;
}

// The two-state stream alone, from a table built once: the portable loop (path 0) or
// the BMI2 one (path 1).
void BM_FSE_stream(benchmark::State& state) {
  const NormedPlane p(state);
  const auto& plane = p.plane;
  const FseNorm& norm = p.norm;
  FseEncodeTable table;
  build_fse_encode_table(table, norm);
  std::vector<uint8_t> out(FSE_compressBound(plane.size()));
  const auto encode = state.range(2) == 0 ? encode_fse_stream : encode_fse_stream_bmi2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode(out.data(), out.size(), plane.data(), plane.size(), table));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plane.size()));
  state.counters["log"] = norm.table_log;
}

// The two-state stream's decoding alone, from a table built once.
void BM_FSE_decode_stream(benchmark::State& state) {
  const NormedPlane p(state);
  const auto& plane = p.plane;
  const FseNorm& norm = p.norm;
  FseEncodeTable etable;
  build_fse_encode_table(etable, norm);
  std::vector<uint8_t> stream(FSE_compressBound(plane.size()));
  stream.resize(
      encode_fse_stream(stream.data(), stream.size(), plane.data(), plane.size(), etable));
  const auto table = std::make_unique<FseDecodeTable>();
  build_fse_decode_table(*table, norm);
  std::vector<uint8_t> out(plane.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        decode_fse_stream(out.data(), out.size(), stream.data(), stream.size(), *table));
    benchmark::ClobberMemory();
  }
  if (out != plane) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plane.size()));
  state.counters["log"] = norm.table_log;
}

// The encoding table of one plane from its norms.
void BM_FSE_encode_table(benchmark::State& state) {
  const NormedPlane p(state);
  const FseNorm& norm = p.norm;
  FseEncodeTable table;
  for (auto _ : state) {
    build_fse_encode_table(table, norm);
    benchmark::DoNotOptimize(table.next_state);
    benchmark::ClobberMemory();
  }
  state.counters["log"] = norm.table_log;
  state.counters["symbols"] = p.h.distinct;
}

// The decoding table of one plane's normalised counts.
void BM_FSE_decode_table(benchmark::State& state) {
  const NormedPlane p(state);
  const FseNorm& norm = p.norm;
  const auto table = std::make_unique<FseDecodeTable>();
  for (auto _ : state) {
    build_fse_decode_table(*table, norm);
    benchmark::DoNotOptimize(table->next);
    benchmark::ClobberMemory();
  }
  state.counters["log"] = norm.table_log;
  state.counters["symbols"] = p.h.distinct;
}

// Byte counts of one plane.
void BM_count_bytes(benchmark::State& state) {
  const auto plane = plane_for(state);
  uint32_t counts[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(count_bytes(counts, plane.data(), plane.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plane.size()));
}

// The four Huffman streams alone, from codes made once: the portable loop (path 0) or
// the BMI2 one (path 1).
void BM_HUF_streams(benchmark::State& state) {
  const auto plane = test::geometric_plane(static_cast<size_t>(state.range(0)),
                                           static_cast<double>(state.range(1)), 6);
  const PlaneCounts h(plane);
  uint8_t lengths[256];
  const unsigned max_bits = build_code_lengths(lengths, h.counts, h.max_symbol, kHufMaxBitsWrite);
  HufCode codes[256];
  assign_codes(codes, lengths, h.max_symbol, max_bits);
  std::vector<uint8_t> out(HUF_compressBound(plane.size()));
  const auto encode = state.range(2) == 0 ? encode_huf_streams : encode_huf_streams_bmi2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode(out.data(), out.size(), plane.data(), plane.size(), codes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plane.size()));
}

void table_planes(benchmark::internal::Benchmark* b) {
  for (const int n : {4096, 24576})
    for (const int scale : {3, 12, 40})
      for (const int path : {0, 1}) b->Args({n, scale, path});
}

// Scale 1 is the plane most frames give: a dozen or two symbols, most of them of less
// than one cell, in a table of 256 to 512 cells.
void planes(benchmark::internal::Benchmark* b) {
  for (const int n : {4096, 6144, 24576})
    for (const int scale : {1, 3, 12, 40}) b->Args({n, scale});
}

BENCHMARK(BM_FSE_compress)->Apply(planes);
BENCHMARK(BM_FSE_decompress)->Apply(planes);
BENCHMARK(BM_HUF_compress)->Apply(planes);
BENCHMARK(BM_HUF_decompress)->Apply(planes);
BENCHMARK(BM_HUF_tree_description)->Apply(planes);
BENCHMARK(BM_zstd_HUF_decompress)->Apply(planes);
BENCHMARK(BM_HUF_code_lengths)->ArgNames({"n", "scale", "path"})->Apply(table_planes);
BENCHMARK(BM_FSE_table)->ArgNames({"n", "scale", "path"})->Apply(table_planes);
BENCHMARK(BM_count_bytes)->Apply(planes);
BENCHMARK(BM_FSE_encode_table)->ArgNames({"n", "scale"})->Apply(planes);
BENCHMARK(BM_FSE_decode_table)->ArgNames({"n", "scale"})->Apply(planes);
BENCHMARK(BM_HUF_streams)->ArgNames({"n", "scale", "path"})->Apply(table_planes);
BENCHMARK(BM_FSE_decode_stream)->ArgNames({"n", "scale"})->Apply(planes);
BENCHMARK(BM_FSE_stream)->ArgNames({"n", "scale", "path"})->Apply(table_planes);

}  // namespace
}  // namespace orlex
