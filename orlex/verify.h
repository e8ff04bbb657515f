// Verification of a conversion: an .orlex file decoded again and compared with a WAV file.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "include/orlex/orlex.hpp"

namespace orlex::tool {

// Decodes the .orlex file at orlex_path with `threads` (0: every hardware thread) and compares
// the result byte for byte with the WAV file at wav_path. Empty when they are equal, else what
// differs. `progress` sees the .orlex bytes read (it may be empty).
std::string compare_decoded(const std::string& orlex_path, const std::string& wav_path,
                            unsigned threads, const api::ProgressFn& progress);

// The same for the samples only (what `orlex encode --plain-header` keeps exactly): the data
// as the encoder takes it from the WAV file against the data of the decoded file.
std::string compare_decoded_samples(const std::string& orlex_path, const std::string& wav_path,
                                    unsigned threads, const api::ProgressFn& progress);

}  // namespace orlex::tool
