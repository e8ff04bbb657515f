// The switch between the AVX2 and the portable loops: the CPU's answer, and the callers' say.
// SPDX-License-Identifier: MIT
#include "common/codec/cpu_paths.h"

#include <atomic>

namespace orlex {

namespace {

std::atomic<bool> avx2_allowed{true};

}  // namespace

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool avx2_paths_on() {
  static const bool has = cpu_has_avx2();  // a fact of the machine, asked once
  return has && avx2_allowed.load(std::memory_order_relaxed);
}

void set_avx2_paths(bool on) {
  avx2_allowed.store(on, std::memory_order_relaxed);
}

}  // namespace orlex
