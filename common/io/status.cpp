// The line that tells each status.
// SPDX-License-Identifier: MIT
#include "common/io/status.h"

namespace orlex {

namespace {
// Both values belong to the calling thread: a failure made on one thread can't be read from
// another. Nothing here resets them after a success, so an old failure stays readable until the
// next FileFailure or a clear.
thread_local int t_last_system_error = 0;
thread_local FailureDetail t_last_detail;
}  // namespace

int last_system_error() {
  return t_last_system_error;
}

// Drops the detail along with the errno; otherwise a later status could be told with an earlier
// file's chunk or size.
void clear_last_system_error() {
  t_last_system_error = 0;
  t_last_detail = FailureDetail{};
}

// Returns a reference to this thread's record, not a copy: the next FileFailure made here, or a
// clear, changes what it shows. Copy it to keep it.
const FailureDetail& last_failure_detail() {
  return t_last_detail;
}

// Called from the FileFailure constructor, so the record exists once the exception is built,
// thrown or not. Both values are replaced together: a failure without an errno or detail leaves 0
// and an empty detail, not the previous ones.
void FileFailure::note(int system_error, const FailureDetail& detail) {
  t_last_system_error = system_error;
  t_last_detail = detail;
}

// The views point at string constants, so they stay valid for the whole run.
std::string_view status_message(orlex_status status) {
  switch (status) {
    case ORLEX_OK:
      return msg::kOk;
    case ORLEX_DAMAGED:
      return msg::kDamaged;
    case ORLEX_WAV_COULD_NOT_READ:
      return msg::kWavCouldNotRead;
    case ORLEX_NOT_WAV:
      return msg::kOnlyWav;
    case ORLEX_WAV_TOO_SMALL:
      return msg::kMinimumSize;
    case ORLEX_WAV_HEADER_CUT:
      return msg::kWavHeaderCut;
    case ORLEX_WAV_FORMAT_CHUNK_SIZE:
      return msg::kWavFormatChunkSize;
    case ORLEX_WAV_NOT_PCM:
      return msg::kWavNotPcm;
    case ORLEX_WAV_NOT_STEREO:
      return msg::kWavNotStereo;
    case ORLEX_WAV_NOT_16_BIT:
      return msg::kWavNot16Bit;
    case ORLEX_WAV_CHUNK_TOO_LONG:
      return msg::kWavChunkTooLong;
    case ORLEX_WAV_EMPTY_CHUNK:
      return msg::kWavEmptyChunk;
    case ORLEX_WAV_PAD_BYTE:
      return msg::kWavPadByte;
    case ORLEX_WAV_SECOND_CHUNK:
      return msg::kWavSecondChunk;
    case ORLEX_WAV_DATA_CUT:
      return msg::kWavDataCut;
    case ORLEX_WAV_SHRANK:
      return msg::kWavShrank;
    case ORLEX_CONTAINER_COULD_NOT_READ:
      return msg::kOrlexCouldNotRead;
    case ORLEX_NOT_ORLEX:
      return msg::kOnlyOrlex;
    case ORLEX_CONTAINER_HEADER_CUT:
      return msg::kOrlexHeaderCut;
    case ORLEX_CONTAINER_BAD_MODE:
      return msg::kOrlexBadMode;
    case ORLEX_CONTAINER_NOT_STEREO:
      return msg::kOrlexNotStereo;
    case ORLEX_CONTAINER_NOT_16_BIT:
      return msg::kOrlexNot16Bit;
    case ORLEX_CONTAINER_CHUNK_TOO_LONG:
      return msg::kOrlexChunkTooLong;
    case ORLEX_CONTAINER_TOO_LARGE:
      return msg::kOrlexTooLarge;
    case ORLEX_OUTPUT_NOT_CREATED:
      return msg::kOutputNotCreated;
    case ORLEX_OUTPUT_NOT_WRITTEN:
      return msg::kOutputNotWritten;
    case ORLEX_OUTPUT_UNKNOWN:
      return msg::kOutputUnknown;
    case ORLEX_FOLDER_NOT_LISTED:
      return msg::kFolderNotListed;
    case ORLEX_OUT_OF_MEMORY:
      return msg::kOutOfMemory;
    case ORLEX_INVALID_ARGUMENT:
      return msg::kInvalidArgument;
    case ORLEX_CANCELLED:
      return msg::kCancelled;
    case ORLEX_READ_FAILED:
      return msg::kReadFailed;
    case ORLEX_WRITE_FAILED:
      return msg::kWriteFailed;
    case ORLEX_SEEK_FAILED:
      return msg::kSeekFailed;
    case ORLEX_WAV_CHUNK_BEFORE_FORMAT:
      return msg::kWavChunkBeforeFormat;
    case ORLEX_WAV_EXTENSIBLE:
      return msg::kWavExtensible;
    case ORLEX_WAV_STREAMED:
      return msg::kWavStreamed;
    case ORLEX_WAV_CHUNK_NOT_LIST:
      return msg::kWavChunkNotList;
    case ORLEX_WAV_TOO_LARGE:
      return msg::kWavTooLarge;
    case ORLEX_CONTAINER_NOT_PCM:
      return msg::kOrlexNotPcm;
    // check_output() asks this first: encoding a WAV onto itself would also match
    // ORLEX_OUTPUT_IS_WAV, but gets this line.
    case ORLEX_OUTPUT_IS_INPUT:
      return msg::kOutputIsInput;
    case ORLEX_OUTPUT_IS_WAV:
      return msg::kOutputIsWav;
    case ORLEX_OUTPUT_IS_ORLEX:
      return msg::kOutputIsOrlex;
    case ORLEX_OUTPUT_LINK_NOT_FOLLOWED:
      return msg::kOutputLinkNotFollowed;
    case ORLEX_OUTPUT_APPEARED:
      return msg::kOutputAppeared;
  }
  // Reached by a value that no case names, such as a stray integer cast to a status, so the caller
  // still gets a printable line.
  return msg::kInvalidArgument;
}

}  // namespace orlex
