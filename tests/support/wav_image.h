// Test WAV images: generated signals behind canonical or odd headers.
// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orlex::test {

enum class Signal { music, silence, noise, extremes, identical };

// Fills `bytes` bytes of little-endian 16-bit stereo PCM: a mix of tones, a
// decaying transient every 0.1 s and some noise for `music`.
inline std::vector<uint8_t> make_pcm(uint32_t bytes, Signal signal, uint32_t seed = 1) {
  std::vector<uint8_t> pcm(bytes);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_int_distribution<int> any(-32768, 32767);
  const uint32_t samples = bytes / 2;
  for (uint32_t k = 0; k < samples; ++k) {
    const uint32_t i = k / 2;
    const bool right = k & 1;
    int v = 0;
    switch (signal) {
      case Signal::silence:
        v = 0;
        break;
      case Signal::noise:
        v = any(rng);
        break;
      case Signal::extremes:
        v = ((i + right) & 1) ? 32767 : -32768;
        break;
      case Signal::identical:
      case Signal::music: {
        const double t = i / 44100.0;
        const double burst = std::exp(-std::fmod(t, 0.1) * 60.0);
        double x =
            6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 331 * t + right) +
            1500 * std::sin(2 * M_PI * 1250 * t) + 4000 * burst * noise(rng) + 40 * noise(rng);
        v = static_cast<int>(std::lround(x));
        v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
        break;
      }
    }
    if (signal == Signal::identical && right)
      v = static_cast<int16_t>(pcm[2 * k - 2] | pcm[2 * k - 1] << 8);
    pcm[2 * k] = static_cast<uint8_t>(v);
    pcm[2 * k + 1] = static_cast<uint8_t>(v >> 8);
  }
  return pcm;
}

struct WavSpec {
  uint32_t data_size = 0;
  Signal signal = Signal::music;
  uint32_t seed = 1;
  std::string extra_tag;  // empty: no chunk between the format and the data chunk
  uint32_t extra_size = 0;
  uint32_t trailing = 0;  // bytes after the payload
  uint16_t format = 1;
  uint16_t channels = 2;
  uint16_t bits = 16;
  uint32_t fmt_size = 16;
  uint32_t riff_size = 0;  // 0: the true size (at least 1024)
};

inline void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
// Appends the characters of a chunk tag such as "RIFF", without its terminating zero.
// (Byte by byte: GCC 12 warns of an overflow, wrongly, on an insert of a brace list into
// an empty vector.)
inline void put_tag(std::vector<uint8_t>& v, const char* tag) {
  for (; *tag; ++tag) v.push_back(static_cast<uint8_t>(*tag));
}

inline std::vector<uint8_t> make_wav(const WavSpec& s) {
  std::vector<uint8_t> w;
  put_tag(w, "RIFF");
  put32(w, 0);  // patched below
  put_tag(w, "WAVEfmt ");
  put32(w, s.fmt_size);
  put16(w, s.format);
  put16(w, s.channels);
  put32(w, 44100);
  put32(w, 44100u * s.channels * s.bits / 8);
  put16(w, static_cast<uint16_t>(s.channels * s.bits / 8));
  put16(w, s.bits);
  for (uint32_t i = 16; i < s.fmt_size; ++i) w.push_back(0);  // a longer chunk: cbSize 0 ...
  if (!s.extra_tag.empty()) {
    w.insert(w.end(), s.extra_tag.begin(), s.extra_tag.end());
    put32(w, s.extra_size);
    for (uint32_t i = 0; i < s.extra_size; ++i) w.push_back(static_cast<uint8_t>('a' + i % 26));
  }
  put_tag(w, "data");
  put32(w, s.data_size);
  const std::vector<uint8_t> pcm = make_pcm(s.data_size, s.signal, s.seed);
  w.insert(w.end(), pcm.begin(), pcm.end());
  for (uint32_t i = 0; i < s.trailing; ++i) w.push_back(static_cast<uint8_t>(i * 7 + 3));
  uint32_t riff = s.riff_size ? s.riff_size : static_cast<uint32_t>(w.size() - 8);
  if (!s.riff_size && riff < 1024) riff = 1024;
  for (int i = 0; i < 4; ++i) w[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return w;
}

}  // namespace orlex::test
