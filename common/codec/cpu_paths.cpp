// The switch between the vector and the portable loops: the CPU's answer, and the callers' cap.
// SPDX-License-Identifier: MIT
#include "common/codec/cpu_paths.h"

#include <atomic>

namespace orlex {

namespace {

CpuPaths ask_cpu() {
#if ORLEX_X86_64
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
      __builtin_cpu_supports("fma") && __builtin_cpu_supports("sse4.1"))
    return __builtin_cpu_supports("avx512f") ? CpuPaths::avx512 : CpuPaths::avx2_bmi2_fma;
  if (__builtin_cpu_supports("sse4.1")) return CpuPaths::sse41;
#endif
  return CpuPaths::portable;
}

std::atomic<CpuPaths> cap{CpuPaths::avx512};

}  // namespace

CpuPaths cpu_paths_supported() {
  static const CpuPaths supported = ask_cpu();  // a fact of the machine, asked once
  return supported;
}

CpuPaths cpu_paths_in_use() {
  const CpuPaths supported = cpu_paths_supported();
  const CpuPaths allowed = cap.load(std::memory_order_relaxed);
  return allowed < supported ? allowed : supported;
}

void limit_cpu_paths(CpuPaths cap_to) {
  cap.store(cap_to, std::memory_order_relaxed);
}

}  // namespace orlex
