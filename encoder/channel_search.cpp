// Searching encoder levels: channel streams whose open choices are tried instead of fixed by rule.
//
// The choices made here are part of the output: every computation that leads to a
// choice (window, fits, costs) must stay bit-exact, in the operation order written, with
// no FMA contraction, no fast-math and no library transcendental function.
// SPDX-License-Identifier: MIT
#include "encoder/channel_search.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/codec/frame_math.h"
#include "common/codec/lpc_predict.h"
#include "common/codec/sections.h"
#include "encoder/channel_stream.h"
#include "encoder/lpc_analysis.h"

static_assert(FLT_EVAL_METHOD == 0, "the search needs double arithmetic without excess precision");
#if defined(__FAST_MATH__)
#error "channel_search.cpp must not be built with fast-math"
#endif

namespace orlex {

namespace {

// What a level tries.
struct SearchPlan {
  int windows = 0;  // fits over this many of the kWindowShapes besides the plain fit
  LowPlaneRule low_plane = LowPlaneRule::by_estimate;  // how the low-plane coder is chosen
  bool zero_field = false;  // the fixed predictors alone (zero coefficient fields) as candidates
};

SearchPlan plan_of_level(int level, Mode mode) {
  SearchPlan plan;
  if (level >= kLevelBest) {
    plan.windows = static_cast<int>(kWindows);
    plan.low_plane = LowPlaneRule::by_trial;
    // Not in fast mode, the layout for decode speed: there the zero fields gain next
    // to nothing in size and cost decode speed.
    plan.zero_field = mode == Mode::normal;
  }
  return plan;
}

// sin(y) for 0 <= y <= pi/2 from its series to the y^21 term (error below 1e-15),
// nested as 1 - y^2/(2k(2k+1)) (...) from the innermost term out.
double sine_quadrant(double y) {
  const double y2 = y * y;
  double t = 1.0;
  for (int k = 10; k >= 1; --k) t = 1.0 - (y2 / static_cast<double>((2 * k) * (2 * k + 1))) * t;
  return y * t;
}

constexpr double kHalfPi = 1.5707963267948966;  // correctly rounded pi / 2
constexpr double kLn2 = 0.6931471805599453;     // correctly rounded ln 2

// A fitted candidate: predictor byte and coefficient field, and its estimated cost
// (the estimated_stream_bits of its residuals).
struct Candidate {
  ChannelHead head;
  double cost = 0.0;
};

// k log2 k for k = 0 .. kMaxFramePairs, log2 from the series of atanh in a fixed order.
const double* count_bits_table() {
  static const std::vector<double> table = [] {
    std::vector<double> t(kMaxFramePairs + 1, 0.0);
    for (uint32_t k = 1; k <= kMaxFramePairs; ++k) {
      uint32_t e = 0;
      while ((k >> (e + 1)) != 0) ++e;
      const double m = static_cast<double>(k) / static_cast<double>(1u << e);  // 1 <= m < 2
      const double u = (m - 1.0) / (m + 1.0);                                  // 0 <= u < 1/3
      const double u2 = u * u;
      double sum = 0.0;  // 1 + u^2/3 + u^4/5 + ... to u^38/39, innermost first
      for (int j = 39; j >= 1; j -= 2) sum = sum * u2 + 1.0 / static_cast<double>(j);
      const double ln_m = 2.0 * u * sum;
      t[k] = static_cast<double>(k) * (static_cast<double>(e) + ln_m / kLn2);
    }
    return t;
  }();
  return table.data();
}

// One channel's search state.
class ChannelSearch {
 public:
  ChannelSearch(const int32_t* x, uint32_t n, Mode mode, SearchScratch& s)
      : x_(x), n_(n), mode_(mode), order_(lpc_order(mode)), s_(s) {}

  // Quantises (as normal mode does: truncation) and estimates one set of coefficients
  // for predictor p; keeps it among the candidates when its field can be used.
  void consider(uint8_t p, const double* c) {
    Candidate cand;
    cand.head.predictor = p;
    quantise_coefficients(c, order_, cand.head.field);
    estimate(cand);
  }

  // Residuals of a candidate into s_.r; false when its coefficients are unusable.
  bool residuals(const Candidate& cand) {
    double a[kMaxLpcOrder];
    load_lpc_coefficients(cand.head.field, order_, a);
    // Only fields that keep the decoder on its exact fast path (and away from infinities).
    if (!allows_regrouping(a, mode_)) return false;
    compute_residuals(s_.e[cand.head.predictor], n_, a, mode_, s_.r);
    return true;
  }

  void estimate(Candidate& cand) {
    if (!residuals(cand)) return;
    cand.cost = estimated_stream_bits(s_.r, n_, s_.residual);
    insert(cand);
  }

  void insert(const Candidate& cand) {
    // Kept sorted by cost, the earlier one first on ties; at most kKept.
    uint32_t at = count_;
    while (at > 0 && cand.cost < kept_[at - 1].cost) --at;
    if (at >= kKept) return;
    const uint32_t last = count_ < kKept ? count_ : kKept - 1;
    for (uint32_t i = last; i > at; --i) kept_[i] = kept_[i - 1];
    kept_[at] = cand;
    if (count_ < kKept) ++count_;
  }

  // The fixed predictor p alone when the plan asks (a zero coefficient field: on some
  // streams no filter beats every fit), and the plain fit of its output with the unpredicted head
  // (x(0), and x(1) for second order) set to zero: one raw sample would otherwise outweigh
  // thousands of differences. Leaves the head-free input in s_.fit.
  void fit_plain(uint8_t p, const SearchPlan& plan) {
    int32_t* const e = s_.e[p];
    apply_fixed_predictor(x_, n_, p, e);
    if (plan.zero_field) {
      Candidate zero;  // its residuals are e itself
      zero.head.predictor = p;
      zero.cost = estimated_stream_bits(e, n_, s_.residual);
      insert(zero);
    }
    load_fit_input(p);
    double c[kMaxLpcOrder];
    compute_lpc(s_.fit, n_, order_, c);
    consider(p, c);
  }

  void load_fit_input(uint8_t p) {
    const uint32_t head = std::min(n_, p == kPredictorFirstOrder ? 1u : 2u);
    std::memcpy(s_.fit, s_.e[p], sizeof(int32_t) * n_);
    for (uint32_t i = 0; i < head; ++i) s_.fit[i] = 0;
  }

  // Fits over the tapered windows of the plan, for predictor p (after fit_plain(p)).
  void fit_windowed(uint8_t p, const SearchPlan& plan) {
    load_fit_input(p);
    const int32_t* const f = s_.fit;
    double c[kMaxLpcOrder];
    for (int w = 0; w < plan.windows; ++w) {
      const WindowShape& shape = kWindowShapes[w];
      const uint32_t begin = static_cast<uint32_t>(uint64_t{n_} * shape.part / shape.parts);
      const uint32_t end = static_cast<uint32_t>(uint64_t{n_} * (shape.part + 1) / shape.parts);
      if (s_.window_n[w] != n_) {
        tapered_window(n_, begin, end, (end - begin) / shape.taper, s_.window[w]);
        s_.window_n[w] = n_;
      }
      // The window is zero outside its part: the sums run over the part alone.
      const double* const window = s_.window[w];
      for (uint32_t i = begin; i < end; ++i) s_.y[i] = static_cast<double>(f[i]) * window[i];
      double r[kMaxLpcOrder + 1];
      compute_windowed_autocorrelation(s_.y + begin, end - begin, order_, r);
      levinson_durbin(r, order_, c);
      consider(p, c);
    }
  }

  // Appends the whole stream of a candidate at out.cursor.
  void code(const Candidate& cand, LowPlaneRule low_plane, OutputCursor& out) {
    const bool usable = residuals(cand);
    assert(usable);
    (void)usable;
    write_channel_stream(cand.head, s_.r, n_, mode_, low_plane, out, s_.residual);
  }

  void run(const SearchPlan& plan, OutputCursor& out) {
    assert(out.room() >= channel_stream_bound(mode_, n_) + section_write_room(n_));
    for (const uint8_t p : {kPredictorFirstOrder, kPredictorSecondOrder}) {
      fit_plain(p, plan);
      fit_windowed(p, plan);
    }
    if (count_ == 0) {
      // No usable fit (coefficients too large): the fixed predictor alone, a zero field.
      Candidate zero;
      zero.head.predictor = kPredictorSecondOrder;
      kept_[count_++] = zero;
    }
    // The best estimate is coded.
    code(kept_[0], plan.low_plane, out);
  }

 private:
  static constexpr uint32_t kKept = 8;
  const int32_t* x_;
  uint32_t n_;
  Mode mode_;
  uint32_t order_;
  SearchScratch& s_;
  Candidate kept_[kKept];
  uint32_t count_ = 0;
};

}  // namespace

double estimated_stream_bits(const int32_t* r, uint32_t n, ResidualScratch& scratch) {
  assert(n <= kMaxFramePairs);
  const uint32_t zmax = split_codes(r, n, scratch.high, scratch.low);
  uint32_t high[256], low[256];
  count_bytes(high, scratch.high, n);
  count_bytes(low, scratch.low, n);
  uint32_t escapes = 0;
  if (zmax > kEscapeCode)
    for (uint32_t i = 0; i < n; ++i) escapes += zigzag(r[i]) > kEscapeCode ? 1 : 0;
  const double* const t = count_bits_table();
  double bits = 2.0 * t[n];  // n log2 n for each plane, less the sum of c log2 c
  for (uint32_t v = 0; v < 256; ++v) bits = (bits - t[low[v]]) - t[high[v]];
  return bits + 32.0 * static_cast<double>(escapes);
}

void tapered_window(uint32_t n, uint32_t begin, uint32_t end, uint32_t taper, double* w) {
  for (uint32_t i = 0; i < n; ++i) w[i] = i >= begin && i < end ? 1.0 : 0.0;
  if (end - begin < 8 || taper == 0) return;
  const double step = kHalfPi / static_cast<double>(taper);
  for (uint32_t i = 0; i < taper; ++i) {
    const double s = sine_quadrant(static_cast<double>(i) * step);
    w[begin + i] = s * s;
    w[end - 1 - i] = s * s;
  }
}

void encode_channel_searched(const int32_t* x, uint32_t n, Mode mode, int level, OutputCursor& out,
                             SearchScratch& scratch) {
  assert(level >= 1 && level <= kMaxLevel);
  assert(n <= max_frame_pairs(mode));
  ChannelSearch search(x, n, mode, scratch);
  search.run(plan_of_level(level, mode), out);
}

}  // namespace orlex
