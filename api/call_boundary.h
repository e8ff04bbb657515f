// What every C call of the library does at its boundary: size-carrying structs, thread counts,
// failures turned into statuses.
// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "common/io/status.h"
#include "common/pipeline/block_pipeline.h"
#include "include/orlex/orlex.h"

namespace orlex::api {

// Worker threads: 0 asks for every hardware thread; clamped to 1..kMaxThreads.
inline uint16_t clamp_threads(unsigned threads) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
  return static_cast<uint16_t>(threads < 1 ? 1 : threads > kMaxThreads ? kMaxThreads : threads);
}

// A caller's size-carrying struct read into `into` (holding the defaults): the bytes both
// layouts know are taken, those of a newer layout must be zero (their defaults). False when
// the struct cannot be taken: a size below `first_layout`, or a newer field set.
template <typename T>
bool take_struct(const T* given, size_t first_layout, T& into) {
  if (!given) return true;
  const size_t size = given->struct_size;
  if (size < first_layout) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(given);
  for (size_t i = sizeof(T); i < size; ++i)
    if (bytes[i] != 0) return false;
  std::memcpy(static_cast<void*>(&into), given, std::min(size, sizeof(T)));
  into.struct_size = sizeof(T);
  return true;
}

// Gives a result made whole here to a caller's struct of struct_size bytes (kept).
template <typename T>
void give_struct(const T& whole, T* to) {
  const size_t size = to->struct_size;
  std::memcpy(static_cast<void*>(to), &whole, std::min(size, sizeof(T)));
  to->struct_size = size;
}

// The encode options of a call (NULL: the defaults); false when they cannot be taken (see
// take_struct) or the level is out of range.
inline bool take_options(const orlex_encode_options* given, orlex_encode_options& into) {
  // The size of the first layout, which stays what it is when fields are added.
  constexpr size_t first = offsetof(orlex_encode_options, before_output_context) + sizeof(void*);
  orlex_encode_options_init(&into);
  return take_struct(given, first, into) && into.level >= ORLEX_LEVEL_DEFAULT &&
         into.level <= ORLEX_LEVEL_BEST;
}

// Runs `work`, turning the failures that travel up as exceptions into their status.
template <typename Work>
orlex_status run_guarded(Work work) {
  try {
    return work();
  } catch (const FileFailure& failure) {
    return failure.status();
  } catch (const std::bad_alloc&) {
    return ORLEX_OUT_OF_MEMORY;
  } catch (const std::system_error&) {  // a worker thread could not be started
    return ORLEX_OUT_OF_MEMORY;
  }
}

}  // namespace orlex::api
