// ORLEX: lossless coding of 16-bit stereo PCM WAV files. The public C++ interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orlex.h"

namespace orlex::api {

using Status = orlex_status;

// The line that tells what `status` means, as the programs print it.
inline std::string message(Status status) {
  return orlex_status_message(status);
}

struct EncodeOptions {
  bool fast = false;     // fast mode: longer frames, a shorter predictor
  unsigned threads = 1;  // worker threads, clamped to 1..1024
};

struct DecodeOptions {
  unsigned threads = 1;
  // Told of every damaged block (index, PCM length), possibly from a worker thread.
  std::function<void(uint32_t block, uint32_t length)> on_damage;
};

// Files: the output appears only when it is complete. ORLEX_OK, ORLEX_DAMAGED (decoding
// only: the output is complete, some blocks were damaged) or the reason of the failure.
Status encode_file(const std::string& wav_path, const std::string& orlex_path,
                   const EncodeOptions& options = {});
Status decode_file(const std::string& orlex_path, const std::string& wav_path,
                   const DecodeOptions& options = {});

// One file image in memory to another.
Status encode_buffer(const uint8_t* wav, size_t size, std::vector<uint8_t>& orlex,
                     const EncodeOptions& options = {});
Status decode_buffer(const uint8_t* orlex, size_t size, std::vector<uint8_t>& wav,
                     const DecodeOptions& options = {});

}  // namespace orlex::api
