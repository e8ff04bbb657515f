// Every line the programs print, the exit statuses, and the one place that prints them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orlex.h"

namespace orlex {

// Exit statuses of both programs.
enum ExitStatus : int {
  kExitSuccess = 0,      // converted, skipped because the output exists, or usage asked for
  kExitFileFailure = 1,  // a file could not be converted, or a decoded block was corrupt
  kExitUsageError = 2,   // paths missing, or an option that is not one
};

namespace msg {
inline constexpr std::string_view kParameterError = "Parameter error!";
// Header step, encoder.
inline constexpr std::string_view kWavCouldNotRead = "WAV file could not read!";
inline constexpr std::string_view kOnlyWav = "Only WAV file type is supported for input!";
inline constexpr std::string_view kMinimumSize = "Minimum file size must be largen than 1kb!";
inline constexpr std::string_view kWavHeaderCut = "The WAV header is cut short!";
inline constexpr std::string_view kWavFormatChunkSize =
    "Only .wav files with a 16-byte format chunk are supported for input!";
inline constexpr std::string_view kWavNotPcm = "Only PCM .wav files are supported for input!";
inline constexpr std::string_view kWavNotStereo =
    "Only 2 channels .wav files are supported for input!";
inline constexpr std::string_view kWavNot16Bit = "Only 16 bit .wav files are supported for input!";
inline constexpr std::string_view kWavChunkTooLong =
    "The chunk before the data chunk is larger than 64 KiB!";
inline constexpr std::string_view kWavEmptyChunk =
    "An empty chunk before the data chunk is not supported!";
inline constexpr std::string_view kWavPadByte =
    "A padded odd-sized chunk before the data chunk is not supported!";
inline constexpr std::string_view kWavSecondChunk =
    "Only one chunk may stand between the format chunk and the data chunk!";
inline constexpr std::string_view kWavDataCut = "The WAV file is shorter than its data size!";
// Header step, decoder.
inline constexpr std::string_view kOrlexCouldNotRead = "ORLEX file could not read!";
inline constexpr std::string_view kOnlyOrlex = "Only ORLEX file type is supported for input!";
inline constexpr std::string_view kOrlexHeaderCut = "The ORLEX header is cut short!";
inline constexpr std::string_view kOrlexBadMode = "The ORLEX file has an unknown mode byte!";
inline constexpr std::string_view kOrlexNotStereo =
    "Only 2 channels ORLEX files are supported for input!";
inline constexpr std::string_view kOrlexNot16Bit =
    "Only 16 bit ORLEX files are supported for input!";
inline constexpr std::string_view kOrlexChunkTooLong =
    "The ORLEX header holds a chunk larger than 64 KiB!";
// Files and folders.
inline constexpr std::string_view kOutputNotCreated = "Output file could not be created!";
inline constexpr std::string_view kOutputNotWritten = "Output file could not be written!";
inline constexpr std::string_view kOutputUnknown = "Output path could not be checked!";
inline constexpr std::string_view kFolderNotListed = "Input folder could not be listed!";
inline constexpr std::string_view kWavShrank = "The WAV file ended before its data size!";
inline constexpr std::string_view kOrlexTooLarge = "The ORLEX file is larger than allowed here!";
inline constexpr std::string_view kOutOfMemory = "Not enough memory!";
inline constexpr std::string_view kInvalidArgument = "Invalid argument!";
inline constexpr std::string_view kDamaged = "The decoded file has a corruption!";
inline constexpr std::string_view kOk = "OK";
}  // namespace msg

// The line that tells what `status` means.
std::string_view status_message(orlex_status status);

// A file that cannot be converted: the status travels up to the one place that
// reports it (the front end prints its line and ends the run with kExitFileFailure);
// on the way the unfinished output is removed.
class FileFailure : public std::runtime_error {
 public:
  explicit FileFailure(orlex_status status)
      : std::runtime_error(std::string(status_message(status))), status_(status) {}
  orlex_status status() const { return status_; }

 private:
  orlex_status status_;
};

// Prints one line on standard output and flushes it. Safe to call from worker
// threads: a line is never mixed with another.
void print_line(std::string_view line);

// "The decoded file has a corruption in the frame <index>! (around byte <index x length>)"
std::string corruption_line(uint32_t block_index, uint32_t block_length);

}  // namespace orlex
