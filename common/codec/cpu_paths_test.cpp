// Tests of the switch between the vector and the portable loops.
// SPDX-License-Identifier: MIT
#include "common/codec/cpu_paths.h"

#include <gtest/gtest.h>

namespace orlex {
namespace {

// Whatever the machine, a cap holds every form above it off, and the forms in use are
// never more than the machine runs.
TEST(CpuPaths, TheCapTurnsOffEveryFormAboveIt) {
  const CpuPaths supported = cpu_paths_supported();
  for (const CpuPaths cap :
       {CpuPaths::portable, CpuPaths::sse41, CpuPaths::avx2_bmi2_fma, CpuPaths::avx512}) {
    limit_cpu_paths(cap);
    const CpuPaths in_use = cpu_paths_in_use();
    EXPECT_EQ(in_use, cap < supported ? cap : supported) << int(cap);
    EXPECT_EQ(sse41_paths_on(), in_use >= CpuPaths::sse41) << int(cap);
    EXPECT_EQ(avx2_bmi2_fma_paths_on(), in_use >= CpuPaths::avx2_bmi2_fma) << int(cap);
    EXPECT_EQ(avx512_paths_on(), in_use == CpuPaths::avx512) << int(cap);
  }
  limit_cpu_paths(CpuPaths::avx512);
  EXPECT_EQ(cpu_paths_in_use(), supported);
#if !ORLEX_X86_64
  EXPECT_EQ(supported, CpuPaths::portable);
#endif
}

}  // namespace
}  // namespace orlex
