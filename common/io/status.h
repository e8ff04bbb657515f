// What a failed step reports: the statuses, the line that tells each, and the exception that
// carries it up.
// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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
inline constexpr std::string_view kSeekFailed =
    "The position asked for lies past the end of the audio, or the input cannot seek there!";
inline constexpr std::string_view kDamaged = "The decoded file has a corruption!";
inline constexpr std::string_view kOk = "OK";
// Refusals that keep a file from being lost or misread.
inline constexpr std::string_view kWavChunkBeforeFormat =
    "Only .wav files whose format chunk comes first are supported for input!";
inline constexpr std::string_view kWavExtensible =
    "Only plain PCM .wav files are supported for input, not WAVE_FORMAT_EXTENSIBLE ones!";
inline constexpr std::string_view kWavStreamed =
    "Streamed .wav files (no data size in the header) are not supported for input!";
inline constexpr std::string_view kWavChunkNotList =
    "Only a LIST chunk may stand between the format chunk and the data chunk!";
inline constexpr std::string_view kWavTooLarge =
    "The WAV data is 4 GiB or more, larger than an ORLEX file holds!";
inline constexpr std::string_view kOrlexNotPcm =
    "The ORLEX header does not describe a plain PCM WAV file!";
inline constexpr std::string_view kOutputIsInput = "The output is the input file: not replaced!";
inline constexpr std::string_view kOutputIsWav = "The output is a WAV file: not replaced!";
inline constexpr std::string_view kOutputIsOrlex = "The output is an ORLEX file: not replaced!";
inline constexpr std::string_view kOutputLinkNotFollowed =
    "The output is a link in a shared folder owned by someone else: not followed!";
inline constexpr std::string_view kOutputAppeared = "The output appeared during the run: skipped!";
}  // namespace msg

// The line that tells what `status` means.
std::string_view status_message(orlex_status status);

// The system's reason (an errno value) carried by the last FileFailure made on this
// thread, 0 when it had none. A caller that only sees a status (the library's) reads
// it right after the failed call to name the reason.
int last_system_error();
// Sets it to 0, before a call whose failure is to be named.
void clear_last_system_error();

// What a refusal of an input found, beyond what its status says: the chunk tag, the
// format, the size ("the chunk 'bext' (602 bytes) stands between ..."), and whether the
// plain-header option would take the file (its samples kept, a plain header written).
struct FailureDetail {
  std::string found;  // empty: nothing beyond the status
  bool plain_header_takes_it = false;
};

// The detail of the last FileFailure made on this thread, read as last_system_error() is.
const FailureDetail& last_failure_detail();

// A file that cannot be converted: the status travels up to the one place that
// reports it (the front end prints its line and ends the run with kExitFileFailure);
// on the way the unfinished output is removed. system_error is the errno of the
// failed system call, 0 when the failure is not one.
class FileFailure : public std::runtime_error {
 public:
  explicit FileFailure(orlex_status status, int system_error = 0, FailureDetail detail = {})
      : std::runtime_error(std::string(status_message(status))),
        status_(status),
        system_error_(system_error),
        detail_(std::move(detail)) {
    note(system_error, detail_);
  }
  FileFailure(orlex_status status, FailureDetail detail)
      : FileFailure(status, 0, std::move(detail)) {}
  orlex_status status() const { return status_; }
  int system_error() const { return system_error_; }
  const FailureDetail& detail() const { return detail_; }

 private:
  static void note(int system_error, const FailureDetail& detail);
  orlex_status status_;
  int system_error_;
  FailureDetail detail_;
};

}  // namespace orlex
