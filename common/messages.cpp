// Printing of the programs' message lines.
#include "messages.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace orlex {

// Writes whole lines to standard output and builds message texts. A status becomes a fixed line
// through status_message(), which also gives FileFailure its what() text, while corruption_line()
// composes a line for one block. print_line() adds the newline itself, so callers pass text
// without one.
void print_line(std::string_view line) {
  // Each stdio call locks the stream only for itself: without this mutex, shared by all callers,
  // another thread's text could land between a line and its newline.
  static std::mutex stdout_mutex;
  const std::lock_guard<std::mutex> lock(stdout_mutex);
  // Written by length, because a string_view need not end in a zero byte.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Output to a file or pipe is normally fully buffered; the flush passes each line on at once.
  std::fflush(stdout);
}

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
    case ORLEX_ORLEX_COULD_NOT_READ:
      return msg::kOrlexCouldNotRead;
    case ORLEX_NOT_ORLEX:
      return msg::kOnlyOrlex;
    case ORLEX_ORLEX_HEADER_CUT:
      return msg::kOrlexHeaderCut;
    case ORLEX_ORLEX_BAD_MODE:
      return msg::kOrlexBadMode;
    case ORLEX_ORLEX_NOT_STEREO:
      return msg::kOrlexNotStereo;
    case ORLEX_ORLEX_NOT_16_BIT:
      return msg::kOrlexNot16Bit;
    case ORLEX_ORLEX_CHUNK_TOO_LONG:
      return msg::kOrlexChunkTooLong;
    case ORLEX_ORLEX_TOO_LARGE:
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
  }
  // A value without a case above gets this line too.
  return msg::kInvalidArgument;
}

std::string corruption_line(uint32_t block_index, uint32_t block_length) {
  // For example, block 70000 of 65536 bytes gives 4587520000 - 4294967296 = 292552704, so the
  // position shown is the true one only below 4 GiB.
  const uint32_t around = block_index * block_length;  // modulo 2^32, as the line has always shown
  return "The decoded file has a corruption in the frame " + std::to_string(block_index) +
         "! (around byte " + std::to_string(around) + ")";
}

}  // namespace orlex
