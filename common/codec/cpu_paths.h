// Which loops the dispatching functions take: AVX2 where the CPU has it, or the portable ones.
// SPDX-License-Identifier: MIT
#pragma once

namespace orlex {

// True when the CPU runs AVX2 and BMI2 instructions (every AVX2 processor made has both).
bool cpu_has_avx2();

// True when the dispatching loops (compute_autocorrelation,
// compute_lpc_residuals_regrouped, the entropy sections' BMI2 coder loops) take their
// fast paths: the CPU has AVX2 and BMI2 and set_avx2_paths has not turned them off.
bool avx2_paths_on();

// Turns the AVX2 paths off (false) or back on where the CPU has them, for the whole
// process; both give the same results bit for bit, so that the tests can code whole
// files either way and compare. Call it while nothing is being coded.
void set_avx2_paths(bool on);

}  // namespace orlex
