// Test files: the test data under tests/data (ORLEX_TEST_DATA), whole-file reads and writes.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace orlex::test {

// The path of `relative` in tests/data, the one home of the test data. CMake gives
// every test program its place as ORLEX_TEST_DATA.
inline std::filesystem::path test_data(const std::filesystem::path& relative) {
  return std::filesystem::path(ORLEX_TEST_DATA) / relative;
}

// The bytes of a file; none when it cannot be read.
inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace orlex::test
