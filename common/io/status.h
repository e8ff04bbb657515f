// What a failed step reports: the statuses, the line that tells each, and the exception that
// carries it up.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "include/orlex/orlex.h"

namespace orlex {

namespace msg {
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
inline constexpr std::string_view kCancelled = "The run was cancelled!";
inline constexpr std::string_view kReadFailed = "The input stream could not be read!";
inline constexpr std::string_view kWriteFailed = "The output stream could not be written!";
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

}  // namespace orlex
