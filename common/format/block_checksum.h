// The checksum a record stores of its block's PCM: the low 32 bits of its XXH3-64.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlex {

// The low 32 bits of XXH3_64bits(pcm, size), computed by xxHash's own choice of the
// CPU's vector loops where the library has it (the same value on every machine).
uint32_t block_checksum(const uint8_t* pcm, size_t size);

}  // namespace orlex
