// Writes the bundled demo input: a short generated piece of music as a 16-bit stereo WAV file.
//
// Plucked-string chords (a string model), a bass line, kick, snare and hi-hat,
// panned across the stereo field, with a little room noise. Deterministic: the
// same file on every machine.
// SPDX-License-Identifier: MIT
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 44100;

struct Stereo {
  std::vector<float> left, right;
  explicit Stereo(size_t n) : left(n), right(n) {}
  void add(size_t i, float v, float pan) {  // pan 0 = left, 1 = right
    if (i >= left.size()) return;
    left[i] += v * std::sqrt(1.0f - pan);
    right[i] += v * std::sqrt(pan);
  }
};

double note_hz(int midi) {
  return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// A plucked string: a noise burst circulating in a damped delay line.
void pluck(Stereo& mix, size_t start, int midi, float gain, float pan, std::mt19937& rng) {
  const size_t period = static_cast<size_t>(kRate / note_hz(midi));
  std::uniform_real_distribution<float> burst(-1.0f, 1.0f);
  std::vector<float> line(period);
  for (float& v : line) v = burst(rng);
  const size_t length = kRate * 2;
  for (size_t i = 0, k = 0; i < length; ++i, k = (k + 1) % period) {
    const float next = line[(k + 1) % period];
    mix.add(start + i, gain * line[k], pan);
    line[k] = 0.996f * 0.5f * (line[k] + next);
  }
}

void kick(Stereo& mix, size_t start) {
  double phase = 0;
  for (size_t i = 0; i < kRate / 3; ++i) {
    const double t = double(i) / kRate;
    phase += 2 * M_PI * (45 + 120 * std::exp(-t * 30)) / kRate;
    mix.add(start + i, float(0.9 * std::exp(-t * 9) * std::sin(phase)), 0.5f);
  }
}

void noise_hit(Stereo& mix, size_t start, float gain, float decay, float pan, std::mt19937& rng,
               bool bright) {
  std::normal_distribution<float> noise(0.0f, 1.0f);
  float previous = 0;
  for (size_t i = 0; i < size_t(kRate / 4); ++i) {
    const float t = float(i) / kRate;
    float v = noise(rng);
    if (bright) {  // a first difference keeps the highs of a cymbal
      const float d = v - previous;
      previous = v;
      v = d;
    }
    mix.add(start + i, gain * std::exp(-t * decay) * v, pan);
  }
}

void bass(Stereo& mix, size_t start, int midi, size_t length) {
  const double hz = note_hz(midi);
  for (size_t i = 0; i < length; ++i) {
    const double t = double(i) / kRate;
    const double env = std::min(1.0, t * 200) * std::exp(-t * 2.5);
    const double v = std::sin(2 * M_PI * hz * t) + 0.3 * std::sin(4 * M_PI * hz * t);
    mix.add(start + i, float(0.35 * env * v), 0.45f);
  }
}

void put16(FILE* f, uint16_t v) {
  std::fputc(v & 0xFF, f), std::fputc(v >> 8, f);
}
void put32(FILE* f, uint32_t v) {
  put16(f, v & 0xFFFF), put16(f, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_wav OUTPUT.wav\n");
    return 2;
  }
  const double bpm = 96;
  const size_t beat = size_t(kRate * 60 / bpm);
  const int bars = 24;  // about 60 s: ten blocks, enough for every worker thread
  Stereo mix(beat * 4 * bars + kRate * 2);
  std::mt19937 rng(20241214);
  // i - vi - IV - V in C, then the same a fifth higher, then home again.
  const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  const int roots[4] = {36, 33, 29, 31};
  for (int bar = 0; bar < bars; ++bar) {
    const size_t at = bar * 4 * beat;
    const int c = bar % 4;
    const int lift = bar / 8 == 1 ? 7 : 0;
    for (int step = 0; step < 8; ++step) {  // arpeggio in eighths
      const int midi = chords[c][step % 3] + lift + (step >= 6 ? 12 : 0);
      pluck(mix, at + step * beat / 2, midi, 0.22f, 0.25f + 0.5f * (step % 3) / 2.0f, rng);
    }
    bass(mix, at, roots[c] + lift, 2 * beat);
    bass(mix, at + 2 * beat, roots[c] + lift + 7, 2 * beat);
    for (int b = 0; b < 4; ++b) {
      if (b % 2 == 0) kick(mix, at + b * beat);
      if (b % 2 == 1) noise_hit(mix, at + b * beat, 0.35f, 18, 0.55f, rng, false);
      for (int h = 0; h < 2; ++h)
        noise_hit(mix, at + b * beat + h * beat / 2, 0.08f, 60, 0.7f, rng, true);
    }
  }
  std::normal_distribution<float> room(0.0f, 1.0f);
  const size_t n = mix.left.size();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const uint32_t data = uint32_t(n * 4);
  std::fwrite("RIFF", 1, 4, f);
  put32(f, 36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16), put16(f, 1), put16(f, 2), put32(f, kRate), put32(f, kRate * 4), put16(f, 4),
      put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, data);
  for (size_t i = 0; i < n; ++i) {
    for (const float v : {mix.left[i], mix.right[i]}) {
      const long s = std::lround(v * 14000 + room(rng) * 3);
      put16(f, uint16_t(int16_t(std::max(-32768L, std::min(32767L, s)))));
    }
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
