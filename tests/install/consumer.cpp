// A C++ program outside the project: the C++ interface of the installed library.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <orlex.hpp>
#include <vector>

int main() {
  std::vector<uint8_t> not_a_wav(100, 7), coded;
  const orlex::api::Status s = orlex::api::encode_buffer(not_a_wav.data(), not_a_wav.size(), coded);
  std::printf("100 bytes of 7 given to the encoder: %s\n", orlex::api::message(s).c_str());
  return s == ORLEX_NOT_WAV ? 0 : 1;
}
