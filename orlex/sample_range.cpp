// The range of `orlex decode --skip --until`.
// SPDX-License-Identifier: MIT
#include "orlex/sample_range.h"

#include <vector>

namespace orlex::tool {
namespace {

constexpr uint64_t kMaxNumber = UINT64_C(1) << 40;  // far above any file's pairs or seconds

// Digits only, at most 13 of them: a number below kMaxNumber.
bool parse_digits(const std::string& text, uint64_t& value) {
  // Thirteen digits stay below 10^13, so the sum below cannot wrap.
  if (text.empty() || text.size() > 13) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Thirteen digits can still pass the limit: 2^40 is 1099511627776, and 9999999999999 is refused
  // here.
  return value < kMaxNumber;
}

}  // namespace

// Takes off the sign, then lets the punctuation choose the unit: "+2" is two pairs after the skip
// point, "+2.0" two seconds after it. A second sign, as in "+-1", is left in the text and fails as
// a digit.
std::optional<TimePoint> parse_time_point(const std::string& text, bool signs_allowed) {
  TimePoint p;
  std::string rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    if (!signs_allowed) return std::nullopt;
    p.from = rest[0] == '+' ? TimePoint::From::skip : TimePoint::From::end;
    rest.erase(0, 1);
  }
  if (rest.find_first_of(":.") == std::string::npos) {  // a sample count
    if (!parse_digits(rest, p.samples)) return std::nullopt;
    return p;
  }
  p.is_samples = false;
  std::string whole = rest;
  const size_t dot = rest.find('.');
  if (dot != std::string::npos) {
    whole = rest.substr(0, dot);
    const std::string digits = rest.substr(dot + 1);
    if (digits.empty() || digits.size() > 9 || !parse_digits(digits, p.fraction))
      return std::nullopt;
    // The scale counts the digits as written, so leading zeros keep their weight: "05" is 5 of
    // 100, "5" is 5 of 10.
    for (size_t i = 0; i < digits.size(); ++i) p.scale *= 10;
  }
  std::vector<std::string> parts;  // [[hh:]mm:]ss
  for (size_t from = 0;;) {
    const size_t colon = whole.find(':', from);
    // For the last part `colon` is npos, and the huge length makes substr take all that is left.
    parts.push_back(whole.substr(from, colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (parts.size() > 3) return std::nullopt;
  uint64_t total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    uint64_t v = 0;
    if (!parse_digits(parts[i], v)) return std::nullopt;
    // Minutes and seconds after a colon stay below 60, as a clock has them.
    if (i > 0 && (v >= 60 || parts[i].size() != 2)) return std::nullopt;
    // "1:02" goes from 1 to 1 * 60 + 2 = 62. An empty part, as in ".5" or "1::00", was refused
    // above.
    total = total * 60 + v;
  }
  p.seconds = total;
  return p;
}

PairRange resolve_range(const std::optional<TimePoint>& skip, const std::optional<TimePoint>& until,
                        uint32_t sample_rate, uint64_t pairs) {
  const auto to_pairs = [sample_rate](const TimePoint& p) {
    if (p.is_samples) return p.samples;
    // Adding half the scale rounds to the nearest pair: 1.5 s at 44100 Hz is 44100 + (220500 + 5)
    // / 10 = 66150. At most nine fraction digits keep that product within 64 bits.
    return p.seconds * sample_rate + (p.fraction * sample_rate + p.scale / 2) / p.scale;
  };
  PairRange r;
  r.end = pairs;
  if (skip) {
    r.first = to_pairs(*skip);
    // A skip to exactly the end is allowed and gives an empty range.
    if (r.first > pairs) {
      r.error = "--skip lies past the end of the audio (" + std::to_string(pairs) + " samples)";
      return r;
    }
  }
  if (until) {
    const uint64_t n = to_pairs(*until);
    uint64_t end = n;
    // Without a skip `r.first` is 0, so "+T" then counts from the start.
    if (until->from == TimePoint::From::skip) end = r.first + n;
    // Going back further than the file is long stops at 0 instead of wrapping; after a later skip
    // point, the order check below refuses it.
    if (until->from == TimePoint::From::end) end = n > pairs ? 0 : pairs - n;
    if (end > pairs) {
      r.error = "--until lies past the end of the audio (" + std::to_string(pairs) + " samples)";
      return r;
    }
    if (end < r.first) {
      r.error = "--until comes before --skip";
      return r;
    }
    r.end = end;
  }
  return r;
}

}  // namespace orlex::tool
