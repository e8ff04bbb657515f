/* ORLEX: lossless coding of 16-bit stereo PCM WAV files. The public C interface. */
#ifndef ORLEX_H
#define ORLEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORLEX_VERSION_STRING "0.2.6"

/* What a call did. Every value but ORLEX_OK and ORLEX_DAMAGED means that nothing was
   converted and no output was written (an existing output file is left as it was);
   orlex_status_message() gives the one line that says why. */
typedef enum orlex_status {
  ORLEX_OK = 0,
  ORLEX_DAMAGED = 1, /* decoded in full, but some blocks were damaged (see orlex_damage_fn) */
  /* The WAV input. */
  ORLEX_WAV_COULD_NOT_READ = 10,
  ORLEX_NOT_WAV,
  ORLEX_WAV_TOO_SMALL,
  ORLEX_WAV_HEADER_CUT,
  ORLEX_WAV_FORMAT_CHUNK_SIZE,
  ORLEX_WAV_NOT_PCM,
  ORLEX_WAV_NOT_STEREO,
  ORLEX_WAV_NOT_16_BIT,
  ORLEX_WAV_CHUNK_TOO_LONG,
  ORLEX_WAV_EMPTY_CHUNK,
  ORLEX_WAV_PAD_BYTE,
  ORLEX_WAV_SECOND_CHUNK,
  ORLEX_WAV_DATA_CUT,
  ORLEX_WAV_SHRANK,
  ORLEX_WAV_CHUNK_BEFORE_FORMAT = 70,
  ORLEX_WAV_EXTENSIBLE,
  ORLEX_WAV_STREAMED,
  /* The .orlex input. */
  ORLEX_ORLEX_COULD_NOT_READ = 30,
  ORLEX_NOT_ORLEX,
  ORLEX_ORLEX_HEADER_CUT,
  ORLEX_ORLEX_BAD_MODE,
  ORLEX_ORLEX_NOT_STEREO,
  ORLEX_ORLEX_NOT_16_BIT,
  ORLEX_ORLEX_CHUNK_TOO_LONG,
  ORLEX_ORLEX_TOO_LARGE,
  ORLEX_ORLEX_NOT_PCM = 75,
  /* Outputs, folders, the process. */
  ORLEX_OUTPUT_NOT_CREATED = 50,
  ORLEX_OUTPUT_NOT_WRITTEN,
  ORLEX_OUTPUT_UNKNOWN,
  ORLEX_FOLDER_NOT_LISTED,
  ORLEX_OUT_OF_MEMORY,
  ORLEX_INVALID_ARGUMENT,
  ORLEX_OUTPUT_IS_INPUT = 60,
  ORLEX_OUTPUT_IS_WAV,
  ORLEX_OUTPUT_IS_ORLEX,
  ORLEX_OUTPUT_LINK_NOT_FOLLOWED,
  ORLEX_OUTPUT_APPEARED
} orlex_status;

/* The line that tells what `status` means, as the programs print it. Never NULL. */
const char* orlex_status_message(orlex_status status);

/* Called once for every damaged block, possibly from a worker thread and in any
   order: the block's index from 0 and its length in bytes of PCM. */
typedef void (*orlex_damage_fn)(void* context, uint32_t block, uint32_t length);

/* Encodes the WAV file at wav_path into an .orlex file at orlex_path (replaced if it
   exists). fast: 0 normal mode, 1 fast mode. threads: worker threads, clamped to
   1..1024; the output is the same for every count. */
orlex_status orlex_encode_file(const char* wav_path, const char* orlex_path, int fast,
                               unsigned threads);

/* Decodes the .orlex file at orlex_path into a WAV file at wav_path (replaced if it
   exists). Damaged blocks are told to on_damage (which may be NULL) and make the
   result ORLEX_DAMAGED; the WAV file is still written in full. */
orlex_status orlex_decode_file(const char* orlex_path, const char* wav_path, unsigned threads,
                               orlex_damage_fn on_damage, void* context);

/* The same for one file image in memory. On ORLEX_OK (and ORLEX_DAMAGED) *out points to
 *out_size bytes allocated by the library, to be released with orlex_free(). */
orlex_status orlex_encode_buffer(const uint8_t* wav, size_t wav_size, int fast, unsigned threads,
                                 uint8_t** out, size_t* out_size);
orlex_status orlex_decode_buffer(const uint8_t* orlex, size_t orlex_size, unsigned threads,
                                 orlex_damage_fn on_damage, void* context, uint8_t** out,
                                 size_t* out_size);
void orlex_free(void* buffer);

#ifdef __cplusplus
}
#endif

#endif /* ORLEX_H */
