// The range of `orlex decode --skip --until`: times as sample counts or [[hh:]mm:]ss[.sss], and
// the pairs they name in a file.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orlex::tool {

// A point in time as given: a count of sample pairs, or seconds as a decimal (whole seconds
// and a fraction of `scale`, a power of ten), exact, no floating point.
struct TimePoint {
  enum class From { start, skip, end };  // T, +T (from the skip point, --until), -T (from end)
  From from = From::start;
  bool is_samples = true;
  uint64_t samples = 0;
  uint64_t seconds = 0;
  uint64_t fraction = 0, scale = 1;
};

// Parses a --skip (signs refused) or --until value; nullopt when it is none of the forms.
std::optional<TimePoint> parse_time_point(const std::string& text, bool signs_allowed);

// The pairs [first, end) that skip and until (either may be absent) name in a file of `pairs`
// pairs at `sample_rate`; seconds are rounded to the nearest pair. An empty `error` on success,
// else what is wrong (a point past the end of the audio, a range that ends before it begins).
struct PairRange {
  uint64_t first = 0, end = 0;
  std::string error;
};
PairRange resolve_range(const std::optional<TimePoint>& skip, const std::optional<TimePoint>& until,
                        uint32_t sample_rate, uint64_t pairs);

}  // namespace orlex::tool
