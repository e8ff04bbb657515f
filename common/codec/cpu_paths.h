// Which loops the dispatching functions take: the CPU's vector forms, or the portable ones.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// 1 where the vector forms are built at all (x86-64); everywhere else only the portable
// loops exist and the dispatching functions take them.
#if defined(__x86_64__)
#define ORLEX_X86_64 1
#else
#define ORLEX_X86_64 0
#endif

namespace orlex {

// The instruction sets the vector forms are written for, each with the ones before it.
enum class CpuPaths : uint8_t {
  portable,       // plain C++: every machine
  sse41,          // SSE4.1
  avx2_bmi2_fma,  // AVX2, BMI2 and FMA (every processor that has them has SSE4.1)
  avx512,         // AVX-512 F besides the AVX2 set
};

// The most this machine runs (asked of the CPU once; portable off x86-64).
CpuPaths cpu_paths_supported();

// What the dispatching functions take: cpu_paths_supported(), capped by limit_cpu_paths.
CpuPaths cpu_paths_in_use();

// Caps the sets the dispatching functions take, for the whole process: portable turns
// every vector form off, avx512 (the default) allows whatever the machine runs.
// Every form gives the same results bit for bit, so that the tests can code whole files
// with each cap and compare. Call it while nothing is being coded.
void limit_cpu_paths(CpuPaths cap);

// The dispatching functions' questions: may the SSE4.1 forms run, may the AVX2 (with
// BMI2 and FMA) forms run, may the AVX-512 forms run.
inline bool sse41_paths_on() {
  return cpu_paths_in_use() >= CpuPaths::sse41;
}
inline bool avx2_bmi2_fma_paths_on() {
  return cpu_paths_in_use() >= CpuPaths::avx2_bmi2_fma;
}
inline bool avx512_paths_on() {
  return cpu_paths_in_use() >= CpuPaths::avx512;
}

// Whether the machine runs the sets at all (tests and benchmarks skip what it cannot).
inline bool cpu_has_sse41() {
  return cpu_paths_supported() >= CpuPaths::sse41;
}
inline bool cpu_has_avx2_bmi2_fma() {
  return cpu_paths_supported() >= CpuPaths::avx2_bmi2_fma;
}
inline bool cpu_has_avx512() {
  return cpu_paths_supported() >= CpuPaths::avx512;
}

}  // namespace orlex

// A pair of forms and the function that chooses between them, written once:
// ORLEX_DISPATCH(ret, name, portable, (params), (args)) defines `ret name(params)`, which
// runs name##_avx2 where avx2_bmi2_fma_paths_on() and `portable` otherwise. Off x86-64
// it also defines name##_avx2 as `portable`, so that callers and tests that name the
// vector form build everywhere. The x86-64 file defines name##_avx2 itself.
#if ORLEX_X86_64
#define ORLEX_DISPATCH(ret, name, portable, params, args)           \
  ret name params {                                                 \
    if (::orlex::avx2_bmi2_fma_paths_on()) return name##_avx2 args; \
    return portable args;                                           \
  }
#else
#define ORLEX_DISPATCH(ret, name, portable, params, args) \
  ret name##_avx2 params {                                \
    return portable args;                                 \
  }                                                       \
  ret name params {                                       \
    return portable args;                                 \
  }
#endif

// One loop body built twice: ORLEX_BUILD_TWICE(ret, name, (params), (args)) defines
// name##_portable for the baseline target and name##_avx2 for AVX2 from the inline
// function name##_body (which the compiler then vectorises eight lanes wide), and
// `name` choosing between them as ORLEX_DISPATCH does. Both compute the same integers.
#if ORLEX_X86_64
#define ORLEX_BUILD_TWICE(ret, name, params, args)         \
  ret name##_portable params {                             \
    return name##_body args;                               \
  }                                                        \
  __attribute__((target("avx2"))) ret name##_avx2 params { \
    return name##_body args;                               \
  }                                                        \
  ORLEX_DISPATCH(ret, name, name##_portable, params, args)
#else
#define ORLEX_BUILD_TWICE(ret, name, params, args) \
  ret name##_portable params {                     \
    return name##_body args;                       \
  }                                                \
  ORLEX_DISPATCH(ret, name, name##_portable, params, args)
#endif
