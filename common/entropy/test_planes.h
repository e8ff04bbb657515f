// Test planes for the entropy coders: deterministic byte planes with chosen statistics.
// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace orlex::test {

// splitmix64: a small deterministic generator, good enough for test data.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// A backward bitstream of the entropy formats holding `bits`, the first to be read first,
// under its end mark: the mark is the highest set bit of the last byte, the first bit
// read is the one just below it, the last one bit 0 of the first byte.
inline std::vector<uint8_t> backward_stream(const std::vector<bool>& bits) {
  const size_t k = bits.size();
  std::vector<uint8_t> bytes(k / 8 + 1);
  bytes[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
  for (size_t j = 0; j < k; ++j)
    if (bits[j]) bytes[(k - 1 - j) / 8] |= static_cast<uint8_t>(1u << ((k - 1 - j) % 8));
  return bytes;
}

// Low byte of zigzag-coded residuals drawn from a two-sided geometric law whose
// mean magnitude is about `scale`: small scales give skewed planes, large ones flat.
inline std::vector<uint8_t> geometric_plane(size_t n, double scale, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> v(n);
  const double q = scale / (1.0 + scale);  // P(|r| >= k + 1 | |r| >= k)
  const double lq = std::log(q);
  for (auto& b : v) {
    const double u = rng.uniform();
    const int64_t mag = static_cast<int64_t>(std::floor(std::log(1.0 - u) / lq));
    const int64_t r = (rng.next() & 1) ? mag : -mag - 1;
    const uint64_t zz = r >= 0 ? static_cast<uint64_t>(r) * 2 : static_cast<uint64_t>(-r) * 2 - 1;
    b = static_cast<uint8_t>(zz);
  }
  return v;
}

inline std::vector<uint8_t> uniform_plane(size_t n, uint64_t seed, unsigned alphabet = 256) {
  Rng rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng.next() % alphabet);
  return v;
}

// Symbol s appears with count ~ fib(s): an optimal unlimited code would be deeper
// than 11 bits, so the length limit has to act.
inline std::vector<uint8_t> fibonacci_plane(size_t symbols, uint64_t seed) {
  std::vector<uint8_t> v;
  uint64_t a = 1, b = 1;
  for (size_t s = 0; s < symbols; ++s) {
    for (uint64_t i = 0; i < a; ++i) v.push_back(static_cast<uint8_t>(s));
    const uint64_t c = a + b;
    a = b;
    b = c;
  }
  Rng rng(seed);
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng.next() % i]);
  return v;
}

// A skewed plane whose values sit above 128: a Huffman tree description needs
// FSE-compressed weights.
inline std::vector<uint8_t> high_symbol_plane(size_t n, uint64_t seed) {
  auto v = geometric_plane(n, 20.0, seed);
  for (auto& b : v) b = static_cast<uint8_t>(255 - b);
  return v;
}

struct NamedPlane {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The table of planes that the round-trip tests run over.
inline std::vector<NamedPlane> plane_table() {
  std::vector<NamedPlane> t;
  t.push_back({"empty", {}});
  t.push_back({"one_byte", {0x5A}});
  t.push_back({"two_distinct", {1, 2}});
  t.push_back({"two_equal", {7, 7}});
  t.push_back({"run_4096", std::vector<uint8_t>(4096, 0xC3)});
  t.push_back({"short_11", {0, 1, 0, 0, 2, 0, 1, 0, 0, 0, 1}});
  t.push_back({"short_12", {0, 1, 0, 0, 2, 0, 1, 0, 0, 0, 1, 0}});
  t.push_back({"uniform_4096", uniform_plane(4096, 1)});
  t.push_back({"uniform_24576", uniform_plane(24576, 2)});
  t.push_back({"two_symbols_6144", uniform_plane(6144, 3, 2)});
  for (const double scale : {0.3, 1.0, 3.0, 10.0, 40.0, 120.0}) {
    for (const size_t n : {size_t{4096}, size_t{6144}, size_t{24576}}) {
      t.push_back(
          {"geometric_" + std::to_string(static_cast<int>(scale * 10)) + "_" + std::to_string(n),
           geometric_plane(n, scale, n * 131 + static_cast<uint64_t>(scale * 10))});
    }
  }
  t.push_back({"geometric_13", geometric_plane(13, 2.0, 9)});
  t.push_back({"geometric_100", geometric_plane(100, 2.0, 10)});
  t.push_back({"geometric_1000", geometric_plane(1000, 2.0, 11)});
  t.push_back({"high_symbols_6144", high_symbol_plane(6144, 12)});
  t.push_back({"high_symbols_24576", high_symbol_plane(24576, 13)});
  t.push_back({"fibonacci_20", fibonacci_plane(20, 14)});
  t.push_back({"fibonacci_24", fibonacci_plane(24, 15)});
  {
    auto v = geometric_plane(6144, 3.0, 16);
    v[100] = 255;  // one rare symbol far above the rest
    t.push_back({"rare_255_6144", v});
  }
  t.push_back({"max_131072", geometric_plane(131072, 5.0, 17)});
  return t;
}

// Order-0 entropy of a plane in bits per byte.
inline double entropy_bits_per_byte(const std::vector<uint8_t>& v) {
  if (v.empty()) return 0;
  double counts[256] = {};
  for (const uint8_t b : v) counts[b] += 1;
  double h = 0;
  for (const double c : counts)
    if (c > 0)
      h -= c / static_cast<double>(v.size()) * std::log2(c / static_cast<double>(v.size()));
  return h;
}

}  // namespace orlex::test
