/* ORLEX: lossless coding of 16-bit stereo PCM WAV files. The public C interface. */
/* SPDX-License-Identifier: MIT */
#ifndef ORLEX_H
#define ORLEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Threads: every function may be called from several threads at once, provided no two
   concurrent calls write the same output path or one writes a path another reads, and no two
   share a buffer being written, a decoder or encoder object (one thread at a time each), or a
   callback context that is not itself safe to share.
   Option structs are only read and may be shared. The library keeps no global state and changes
   no process-wide state (no umask, signal handlers, current folder or environment); a temporary
   output is a new file of its own beside the output, made as any new file is. Callbacks run on
   the thread that made the call, except orlex_damage_fn, which may be called from worker
   threads, and from several calls at once, and orlex_output_gate_fn, which may be called from a
   worker thread of its call. */

/* Version of the library at build time (these macros) and at run time (the calls below). The
   build checks that they match the project version. */
#define ORLEX_VERSION_MAJOR 0
#define ORLEX_VERSION_MINOR 2
#define ORLEX_VERSION_PATCH 6
#define ORLEX_VERSION_NUMBER \
  (ORLEX_VERSION_MAJOR * 10000 + ORLEX_VERSION_MINOR * 100 + ORLEX_VERSION_PATCH)
#define ORLEX_VERSION_STRING "0.2.6"

/* The version of the library linked at run time: "0.2.6" and 206 (ORLEX_VERSION_NUMBER). */
const char* orlex_version_string(void);
unsigned orlex_version_number(void);

/* What a call did. The numbers are part of the binary interface and never change. Every value but
   ORLEX_OK and ORLEX_DAMAGED means that the call failed: a file call leaves no output behind (an
   existing output file is left as it was); a stream call stops writing, and what it already wrote
   is an incomplete file the host must drop. orlex_status_message() gives the one line that says
   why. */
typedef enum orlex_status {
  ORLEX_OK = 0,
  /* Decoding only: decoded in full, but some blocks were damaged (each one is told to the
     orlex_damage_fn); they are written zero-filled where they could not be decoded. */
  ORLEX_DAMAGED = 1,

  /* The WAV input (encoding). */
  ORLEX_WAV_COULD_NOT_READ = 10, /* the WAV file cannot be opened, is a folder, or a read failed */
  ORLEX_NOT_WAV,                 /* it does not start with "RIFF" ... "WAVE" */
  ORLEX_WAV_TOO_SMALL,           /* its RIFF size field is below 1024 */
  ORLEX_WAV_HEADER_CUT,          /* it ends inside its header */
  ORLEX_WAV_FORMAT_CHUNK_SIZE,   /* its format chunk is not 16 bytes long */
  ORLEX_WAV_NOT_PCM,             /* its audio format is not PCM */
  ORLEX_WAV_NOT_STEREO,          /* it has not 2 channels */
  ORLEX_WAV_NOT_16_BIT,          /* its samples are not 16 bits */
  ORLEX_WAV_CHUNK_TOO_LONG,      /* the chunk between format and data chunk exceeds 64 KiB */
  ORLEX_WAV_EMPTY_CHUNK,         /* that chunk is empty */
  ORLEX_WAV_PAD_BYTE,            /* that chunk has an odd size (and a pad byte) */
  ORLEX_WAV_SECOND_CHUNK,        /* more than one chunk stands before the data chunk */
  ORLEX_WAV_DATA_CUT,            /* the input is shorter than its data size (a stream: found
                                    when it ends) */
  ORLEX_WAV_SHRANK,              /* an input of known size ended before its data size while
                                    being read (a file that shrank) */
  /* Refusals that name the reason more exactly than the ones above would. */
  ORLEX_WAV_CHUNK_BEFORE_FORMAT = 70, /* a chunk (JUNK, bext) stands before the format chunk:
                                         bytes 12..15 are not "fmt " */
  ORLEX_WAV_EXTENSIBLE,               /* its format chunk is WAVE_FORMAT_EXTENSIBLE (0xFFFE, 40
                                         bytes or more) of 16-bit stereo; an extensible one of
                                         other channels or bits gets ORLEX_WAV_NOT_STEREO or
                                         ORLEX_WAV_NOT_16_BIT */
  ORLEX_WAV_STREAMED,                 /* its header gives no data size (a streamed WAV): the
                                         size is 0xFFFFFFFF and the input holds fewer bytes (an
                                         input of unknown size, such as a stream, at once), or
                                         it is 0 and more than 64 KiB follow in a file of known
                                         size */
  ORLEX_WAV_CHUNK_NOT_LIST = 76,      /* the one chunk between the format and the data chunk is
                                          not "LIST", the only tag the format brings back (a
                                          "bext" or "fact" chunk would come back misnamed) */
  ORLEX_WAV_TOO_LARGE = 77,           /* its data is 4 GiB or more (an RF64 file, a stream that
                                          runs on): more than the format's 32-bit data size */

  /* The .orlex input (decoding, inspection). */
  /* ORLEX_CONTAINER_COULD_NOT_READ: the file cannot be opened, is a folder, or a read failed */
  ORLEX_CONTAINER_COULD_NOT_READ = 30,
  ORLEX_NOT_ORLEX,                /* it does not start with "ORLEX" */
  ORLEX_CONTAINER_HEADER_CUT,     /* it ends inside its header */
  ORLEX_CONTAINER_BAD_MODE,       /* its mode byte is neither 0 (normal) nor 1 (fast) */
  ORLEX_CONTAINER_NOT_STEREO,     /* its header does not say 2 channels */
  ORLEX_CONTAINER_NOT_16_BIT,     /* its header does not say 16 bits */
  ORLEX_CONTAINER_CHUNK_TOO_LONG, /* its header holds an extra chunk above 64 KiB */
  ORLEX_CONTAINER_TOO_LARGE,      /* decoding to memory: the declared data size is larger
                                     than a buffer can hold */
  ORLEX_CONTAINER_NOT_PCM = 75,   /* its stored format preamble is not "WAVE", "fmt ", 16, PCM,
                                     the only one the encoder writes */

  /* Outputs, folders, the process, the host. */
  ORLEX_OUTPUT_NOT_CREATED = 50, /* the output file (or its temporary file) cannot be created */
  ORLEX_OUTPUT_NOT_WRITTEN,      /* writing, flushing or renaming the output file failed */
  ORLEX_OUTPUT_UNKNOWN,          /* whether the output path exists cannot be determined */
  ORLEX_FOLDER_NOT_LISTED,       /* the programs only: an input folder cannot be listed */
  ORLEX_OUT_OF_MEMORY,           /* memory for the worker slots or a buffer ran out */
  ORLEX_INVALID_ARGUMENT,        /* a NULL pointer where one is required, or an option out of
                                    range (a level above ORLEX_LEVEL_BEST) */
  ORLEX_CANCELLED = 56,          /* the progress callback returned non-zero; nothing is left
                                    behind by a file call, a stream call writes no more */
  ORLEX_READ_FAILED = 57,        /* a host read callback returned -1 or more than asked */
  ORLEX_WRITE_FAILED = 58,       /* a host write callback returned non-zero */
  ORLEX_SEEK_FAILED = 59,        /* the objects: a sample position past the end of the audio, a
                                    host seek callback that failed, or a position behind the
                                    current one on an input that cannot seek */

  /* Refusals of an output that would destroy a file the user keeps. A file call returns
     ORLEX_OUTPUT_IS_INPUT always, 61 to 63 when it is asked to replace what stands at the path
     (keep_existing 0), and ORLEX_OUTPUT_APPEARED when it is not. */
  ORLEX_OUTPUT_IS_INPUT = 60,     /* the output is the input file (the same device and inode
                                     once links are followed) */
  ORLEX_OUTPUT_IS_WAV,            /* encoding: the output is an existing regular file that
                                     begins with "RIFF" */
  ORLEX_OUTPUT_IS_ORLEX,          /* decoding: the output is an existing regular file that
                                     begins with "ORLEX" */
  ORLEX_OUTPUT_LINK_NOT_FOLLOWED, /* the output is a symbolic link in a sticky world-writable
                                     folder, owned neither by this process's user nor by the
                                     folder's owner (the kernel's protected-symlinks rule) */
  ORLEX_OUTPUT_APPEARED           /* a file call: a file stands at the output path and the
                                     options keep it (the default), or one appeared there before
                                     a new output was renamed into place; that file is left
                                     alone and the temporary output removed (the programs skip
                                     the file) */
} orlex_status;

/* The line that tells what `status` means, as the programs print it. Never NULL; a static
   string. */
const char* orlex_status_message(orlex_status status);

/* ---- The simple calls ---- */

/* Called once for every damaged block, possibly from a worker thread and in any
   order: the block's index from 0 and its length in bytes of PCM. */
typedef void (*orlex_damage_fn)(void* context, uint32_t block, uint32_t length);

/* Encodes the WAV file at wav_path into an .orlex file at orlex_path. The output is new or
   nothing, as with the programs: a file standing at orlex_path is left alone and the call returns
   ORLEX_OUTPUT_APPEARED (orlex_encode_file_with replaces one on request). The output appears
   only when complete; on failure nothing is left behind. When the input is a regular file, the
   output gets its permission bits and access and modification times. A device or FIFO at
   orlex_path is written in place. fast: 0 normal mode, 1 fast mode. threads: worker threads,
   clamped to 1..1024 and to the hardware threads the process may use; 0 = every hardware
   thread. The output is the same for every count. */
orlex_status orlex_encode_file(const char* wav_path, const char* orlex_path, int fast,
                               unsigned threads);

/* Decodes the .orlex file at orlex_path into a WAV file at wav_path, new or nothing as with
   orlex_encode_file. Zero-filled blocks (missing at the end of a cut input, or damaged) are
   holes in a regular output (zeros that take no disk space). Damaged blocks are told to
   on_damage (which may be NULL) and make the result ORLEX_DAMAGED; a new WAV file is still
   written in full, damaged blocks zero-filled, but a regular file that stood at wav_path (when
   the _with call replaces) is never replaced by a damaged decode: it stays as it was. threads as
   for orlex_encode_file. */
orlex_status orlex_decode_file(const char* orlex_path, const char* wav_path, unsigned threads,
                               orlex_damage_fn on_damage, void* context);

/* The same for one file image in memory. On ORLEX_OK (and ORLEX_DAMAGED) *out points to
   *out_size bytes allocated by the library, to be released with orlex_free(); on any other
   status *out and *out_size are left as they were. */
orlex_status orlex_encode_buffer(const uint8_t* wav, size_t wav_size, int fast, unsigned threads,
                                 uint8_t** out, size_t* out_size);
orlex_status orlex_decode_buffer(const uint8_t* orlex, size_t orlex_size, unsigned threads,
                                 orlex_damage_fn on_damage, void* context, uint8_t** out,
                                 size_t* out_size);
void orlex_free(void* buffer);

/* ---- Structs that carry their size ----

   Every option and result struct starts with struct_size, which its _init call sets (to the
   sizeof the struct in the header the caller was built with) together with every default.
   Always call the _init before setting fields: the library reads and writes no byte past
   struct_size, so a program built against an older header keeps working with a newer library
   (the fields it does not know take their defaults), and a program built against a newer
   header works with an older library as long as the fields that library does not know are left
   at their defaults, which are all zero bytes (else the call returns ORLEX_INVALID_ARGUMENT, as
   it does for a struct_size below the first layout's). */

/* Inspection without decoding frames: reads the header and walks the record lengths. */
typedef struct orlex_info {
  size_t struct_size; /* set by orlex_info_init */
  int mode;           /* 0 normal, 1 fast */
  unsigned channels, sample_rate, bits_per_sample;
  uint64_t data_size;        /* PCM bytes the header declares */
  double duration_seconds;   /* data_size / (sample_rate * channels * bits / 8); 0 if rate 0 */
  uint32_t blocks;           /* blocks the data size calls for */
  uint32_t blocks_present;   /* records found intact in length before the file ended or a
                                length was implausible */
  uint32_t extra_chunk_size; /* bytes of the chunk between format and data chunk (0: none) */
  uint64_t trailing_size;    /* bytes after the last record (when all records are present) */
  uint64_t file_size;
  uint32_t min_record, max_record; /* sizes of the records present (0 when none) */
  uint64_t total_records;          /* their sum */
  int damaged_length;              /* 1 when a record length was implausible or ran past the end */
  uint32_t damaged_at_block;       /* its block, when damaged_length */
  /* Fields after the first layout. */
  /* A digest of the samples, made from the block checksums without decoding: XXH3 (64 bits,
     seed 0) of the data size (u64) and every block checksum (u32), little-endian, in block order.
     The same samples give the same digest whatever the mode, level, header or trailing bytes, so
     that a catalogue can find duplicates. Valid when audio_digest_known is 1 (every record
     present); a damaged record's checksum is taken as it stands. */
  uint64_t audio_digest;
  int audio_digest_known;
  /* The INFO tags of the extra chunk when it is a LIST chunk of the form "INFO" (the one a WAV
     file carries it in): each the text as stored, up to its first NUL and at most 255 bytes, then
     a NUL; "" when the tag is absent. */
  char title[256];    /* INAM */
  char artist[256];   /* IART */
  char album[256];    /* IPRD */
  char date[256];     /* ICRD */
  char comment[256];  /* ICMT */
  char software[256]; /* ISFT */
} orlex_info;

/* Sets struct_size and clears the rest. */
void orlex_info_init(orlex_info* info);

/* Fills *info (set up by orlex_info_init). Returns ORLEX_OK when the header could be read,
   however damaged the records are (see damaged_length and blocks_present): a length is checked
   against the range a record can have and against the end of the file, never followed outside
   it. Otherwise the header's refusal (ORLEX_CONTAINER_COULD_NOT_READ, ORLEX_NOT_ORLEX ..
   ORLEX_CONTAINER_CHUNK_TOO_LONG, ORLEX_CONTAINER_NOT_PCM) or ORLEX_INVALID_ARGUMENT (a NULL
   pointer, a struct_size the library cannot take). */
orlex_status orlex_inspect_file(const char* orlex_path, orlex_info* info);
orlex_status orlex_inspect_buffer(const uint8_t* orlex, size_t size, orlex_info* info);

/* ---- Options: callbacks, progress, what stands at the output path ---- */

/* Host callbacks.
   read: fills up to `size` bytes of `buffer`; returns the count, 0 only at the end of the
     input, or -1 on an error (the call then fails with ORLEX_READ_FAILED). Short counts are
     fine: the library calls again.
   write: writes all `size` bytes; returns 0, or non-zero on an error or a short write (the call
     then fails with ORLEX_WRITE_FAILED and writes no more).
   progress: bytes of input done so far and in all (total 0 when unknown, as for a stream),
     called from the calling thread at most a few hundred times a file, the last time with all
     the input done; a non-zero return cancels the run (ORLEX_CANCELLED). */
typedef long long (*orlex_read_fn)(void* context, void* buffer, size_t size);
typedef int (*orlex_write_fn)(void* context, const void* buffer, size_t size);
typedef int (*orlex_progress_fn)(void* context, uint64_t done, uint64_t total);
/* seek: moves the host stream to `offset` from the start (whence 0), the current position (1)
   or the end (2), as lseek does; returns the new offset from the start, or -1 on an error. */
typedef long long (*orlex_seek_fn)(void* context, long long offset, int whence);
/* before_output (file calls only): asked once, before the output appears at its path, whether
     it does. The input is already being read and coded meanwhile, and a regular output (or a
     new one) already written to its temporary file beside the path, so that a caller converting
     many files can start one while the one before it finishes; any other output (a device, a
     FIFO) is opened only after it. Returns ORLEX_OK to let the output appear, setting
     *keep_existing as the option of that name does (in its place), or any other status, which
     the call then returns, leaving the path as it was. It may block (until the output's turn),
     and may run on a worker thread of the call. */
typedef orlex_status (*orlex_output_gate_fn)(void* context, int* keep_existing);

/* Encoder levels: 0 the fixed choices of the encoder program (normal or fast layout, same bytes
   as `encoder`); higher levels search the choices the format leaves open (smaller files,
   slower), readable by every decoder, and their bytes too are the same for every thread count.
   1: both fixed predictors tried, each with a fit that leaves the unpredicted head out (about
   1.7 times the time of level 0); 2 (ORLEX_LEVEL_BEST): tapered fits over the whole frame and
   each half, no filter at all, and the low plane's coder chosen by trial (about 4.6 times). */
#define ORLEX_LEVEL_DEFAULT 0
#define ORLEX_LEVEL_CHEAP 1
#define ORLEX_LEVEL_BEST 2

typedef struct orlex_encode_options {
  size_t struct_size; /* set by orlex_encode_options_init */
  int fast;           /* 0 normal layout, 1 fast layout */
  int level; /* ORLEX_LEVEL_DEFAULT .. ORLEX_LEVEL_BEST; out of range: ORLEX_INVALID_ARGUMENT */
  /* Worker threads, clamped to 1..1024 and to the hardware threads the process may use;
     0 = every hardware thread. The output is the same for every count. */
  unsigned threads;
  orlex_progress_fn progress; /* may be NULL */
  void* progress_context;
  /* File calls only. Non-zero (the default): the output is new or nothing: when a file stands
     at the path, or appears there before the call ends, it is left alone, nothing is written
     and the call returns ORLEX_OUTPUT_APPEARED. 0: a file at the output path is replaced, with
     the programs' checks first: never the input itself (ORLEX_OUTPUT_IS_INPUT, whatever this
     says), nor a WAV file when encoding (ORLEX_OUTPUT_IS_WAV), an .orlex file when decoding
     (ORLEX_OUTPUT_IS_ORLEX), or through a link the kernel would not follow
     (ORLEX_OUTPUT_LINK_NOT_FOLLOWED). A symbolic link is followed and the file it names
     replaced (a dangling link is itself replaced). */
  int keep_existing;
  orlex_output_gate_fn before_output; /* may be NULL: the output appears when complete */
  void* before_output_context;
  /* Fields after the first layout. */
  /* 0 (the default): only a WAV file that comes back byte for byte is taken (its header carried
     as it is, a lone "LIST" chunk before the data at most); any other layout is refused with the
     status that says why. Non-zero: every WAV file of 2 channels of 16-bit PCM is taken, whatever
     its chunks (chunks before the format chunk, several chunks, "fact", "bext", pad bytes,
     WAVE_FORMAT_EXTENSIBLE of PCM, RF64 or BW64 with less than 4 GiB of data, a RIFF size that
     is wrong or under 1 KiB, a streamed file without a data size): the samples are kept exactly
     and the decoded file gets a plain header with the true sizes: a 16-byte PCM format chunk,
     the file's first LIST chunk (of even size, up to 64 KiB), the data, then the other chunks
     with their pad bytes and what followed the data. Filler chunks (JUNK, PAD, FLLR), ds64 and
     chunks beyond 1 MiB in all are dropped, each told to on_dropped_chunk. A file that comes back
     byte for byte is taken byte for byte either way. Data of 4 GiB or more is refused
     (ORLEX_WAV_TOO_LARGE), never cut short. Where the sizes are known only at the end (a stream
     without a data size, or with chunks after its data), the block stream waits in an unnamed
     temporary file (beside the output of a file call, in TMPDIR or /tmp for the others). */
  int plain_header;
  /* Called for each chunk a plain header leaves out, before the output is written: its tag (4
     characters, not terminated), its size and why ("filler", "RF64 sizes" ...). May be NULL. */
  void (*on_dropped_chunk)(void* context, const char* tag, uint64_t size, const char* why);
  void* dropped_chunk_context;
  /* Stream calls: the size of the input in bytes when the host knows it (a regular file), 0 when
     not. With it, what the size decides (a file shorter than its data size, the data of a
     streamed header) is decided before the first write, as for a file call. */
  uint64_t input_size;
} orlex_encode_options;

typedef struct orlex_decode_options {
  size_t struct_size;        /* set by orlex_decode_options_init */
  unsigned threads;          /* as above */
  orlex_damage_fn on_damage; /* may be NULL */
  void* damage_context;
  orlex_progress_fn progress; /* may be NULL */
  void* progress_context;
  int keep_existing;                  /* as for encoding */
  orlex_output_gate_fn before_output; /* as for encoding */
  void* before_output_context;
  /* orlex_decode_stream only, may be NULL: the seek of the input (called with read_context).
     With it, the records are placed as in a file: a record found after a damaged one is tied to
     its block by the lengths to the end of the input, and the blocks after it are recovered;
     without it, every block after such a search is reported damaged. */
  orlex_seek_fn seek;
} orlex_decode_options;

/* Defaults: fast 0, level 0, threads 1, no callbacks, keep_existing 1. */
void orlex_encode_options_init(orlex_encode_options* options);
void orlex_decode_options_init(orlex_decode_options* options);

/* ---- The calls with options (NULL: the defaults) ---- */

/* Where the samples of the WAV file at wav_path stand, as an encode call with the same
   plain_header takes them: *data_size bytes from byte *data_offset. Returns ORLEX_OK, or the
   refusal an encode call would return for the file. A decoded file holds them from byte 44, or
   44 + 8 + extra_chunk_size when orlex_info says it carries an extra chunk: a caller compares
   the samples, as `orlex encode --plain-header --verify` does. */
orlex_status orlex_locate_wav_data(const char* wav_path, int plain_header, uint64_t* data_offset,
                                   uint64_t* data_size);

/* Files: as orlex_encode_file and orlex_decode_file, what stands at the output path as
   keep_existing and before_output say. Progress totals are the input file's size. */
orlex_status orlex_encode_file_with(const char* wav_path, const char* orlex_path,
                                    const orlex_encode_options* options);
orlex_status orlex_decode_file_with(const char* orlex_path, const char* wav_path,
                                    const orlex_decode_options* options);

/* Memory: as orlex_encode_buffer and orlex_decode_buffer. Progress totals are wav_size or
   orlex_size; keep_existing and before_output are not used. A decode to memory allocates no
   more than its input could hold when sound: a data size above ((orlex_size - 52) / 328 + 1)
   x 1572864 + 3 bytes (every full block needs a record of 328 bytes at least) is refused with
   ORLEX_CONTAINER_TOO_LARGE before anything is allocated for it. */
orlex_status orlex_encode_buffer_with(const uint8_t* wav, size_t wav_size,
                                      const orlex_encode_options* options, uint8_t** out,
                                      size_t* out_size);
orlex_status orlex_decode_buffer_with(const uint8_t* orlex, size_t orlex_size,
                                      const orlex_decode_options* options, uint8_t** out,
                                      size_t* out_size);

/* Streaming: reads the whole input through `read` and writes the output through `write`, front
   to back, with the same bounded memory as the programs (a slot per worker thread, never the
   whole input) and the same output bytes as the file calls. Returns ORLEX_OK (ORLEX_DAMAGED
   when decoding), ORLEX_INVALID_ARGUMENT (a NULL callback), ORLEX_READ_FAILED,
   ORLEX_WRITE_FAILED, ORLEX_CANCELLED, ORLEX_OUT_OF_MEMORY, or a refusal of the input
   (ORLEX_NOT_WAV .. ORLEX_WAV_SHRANK and ORLEX_WAV_CHUNK_BEFORE_FORMAT .. ORLEX_WAV_TOO_LARGE
   when encoding, ORLEX_NOT_ORLEX .. ORLEX_CONTAINER_CHUNK_TOO_LONG and ORLEX_CONTAINER_NOT_PCM
   when decoding). A refusal of the header comes before the first write. keep_existing and
   before_output are not used. */
orlex_status orlex_encode_stream(orlex_read_fn read, void* read_context, orlex_write_fn write,
                                 void* write_context, const orlex_encode_options* options);
orlex_status orlex_decode_stream(orlex_read_fn read, void* read_context, orlex_write_fn write,
                                 void* write_context, const orlex_decode_options* options);

/* ---- Objects: a decoder that seeks to any sample pair, an encoder fed samples ----

   Samples are interleaved 16-bit pairs, left then right, in the host's byte order. An object is
   used by one thread at a time; its callbacks (on_damage and progress included) run on the
   thread that called it, and with threads above 1 it codes blocks ahead on worker threads of
   its own. After a call fails with anything but ORLEX_DAMAGED, ORLEX_SEEK_FAILED or
   ORLEX_INVALID_ARGUMENT, every later call but close returns the same status. */

typedef struct orlex_decoder orlex_decoder;

typedef struct orlex_decoder_options {
  size_t struct_size; /* set by orlex_decoder_options_init */
  /* Worker threads, as for orlex_decode_options: above 1, the blocks a read covers are decoded
     side by side, one per thread, and a read that goes on from the last one decodes the blocks
     after it ahead. Threads start as reads give them blocks. */
  unsigned threads;
  /* Non-zero (the default): every block a read touches is decoded whole and its checksum
     checked. 0: only the frames a read needs are decoded, which are then not checked
     (orlex_decoder_info.checked says so); a frame that cannot be decoded is still damage. */
  int check;
  /* may be NULL; once for every damaged block, on the first read that touches it (a later read
     of it returns ORLEX_DAMAGED without another call) */
  orlex_damage_fn on_damage;
  void* damage_context;
  /* may be NULL: (sample pairs done, pairs asked) during one read, once a block; a non-zero
     return stops that read with ORLEX_CANCELLED, what was read kept */
  orlex_progress_fn progress;
  void* progress_context;
} orlex_decoder_options;

/* Defaults: threads 1, check 1, no callbacks. */
void orlex_decoder_options_init(orlex_decoder_options* options);

typedef struct orlex_decoder_info {
  size_t struct_size; /* set by orlex_decoder_info_init */
  int mode;           /* 0 normal, 1 fast */
  unsigned sample_rate;
  uint64_t sample_pairs; /* pairs of the audio: data size / 4 (1 to 3 odd bytes left out) */
  uint32_t blocks;       /* blocks of the file */
  /* Blocks whose place the record lengths prove (from the first on); the blocks after them are
     damage, read as zeros. Equal to blocks for a sound file. */
  uint32_t blocks_placed;
  int checked; /* 1 when samples read are checked against their block's checksum (check 1) */
} orlex_decoder_info;

/* Sets struct_size and clears the rest. */
void orlex_decoder_info_init(orlex_decoder_info* info);

/* Opens the .orlex file at path, or the host stream read (with seek, or NULL for an input
   that can only be read on: a seek then only goes forward, reading what lies between). Reads
   the header and, when the input can seek, walks every record length once (no frame decoded),
   keeping where each block starts. A file opened again unchanged is not walked again: the
   places proved for a file opened by path are kept for the process (at most 256 files, 8 MiB;
   a file whose times are less than 2 seconds old is walked at every open), found by the file's
   device, inode, size and times and checked by two reads. A host stream is always walked. On
   ORLEX_OK *decoder is the new object, standing at the
   first pair; else *decoder is left as it was and the status is the header's refusal
   (ORLEX_CONTAINER_COULD_NOT_READ, ORLEX_NOT_ORLEX .. ORLEX_CONTAINER_CHUNK_TOO_LONG,
   ORLEX_CONTAINER_NOT_PCM), ORLEX_READ_FAILED, ORLEX_SEEK_FAILED, ORLEX_OUT_OF_MEMORY or
   ORLEX_INVALID_ARGUMENT. The stream is read from its start (offset 0). */
orlex_status orlex_decoder_open_file(const char* orlex_path, const orlex_decoder_options* options,
                                     orlex_decoder** decoder);
orlex_status orlex_decoder_open(orlex_read_fn read, orlex_seek_fn seek, void* context,
                                const orlex_decoder_options* options, orlex_decoder** decoder);

/* Fills *info (set up by orlex_decoder_info_init). */
orlex_status orlex_decoder_get_info(const orlex_decoder* decoder, orlex_decoder_info* info);

/* Moves to sample pair `pair` (0 .. sample_pairs; sample_pairs is the end). A position past
   the end, or behind the current one on an input that cannot seek, returns ORLEX_SEEK_FAILED
   and leaves the position as it was. Decodes nothing: the next read decodes at most one block
   (or the frames it needs) before its first sample. */
orlex_status orlex_decoder_seek(orlex_decoder* decoder, uint64_t pair);

/* The current position, in sample pairs. */
uint64_t orlex_decoder_tell(const orlex_decoder* decoder);

/* Reads up to `pairs` sample pairs (2 * pairs int16 values) into samples and moves on by as
   many; *pairs_read (which may be NULL) is how many, fewer than asked only at the end of the
   audio or when the read stopped. ORLEX_OK; ORLEX_DAMAGED when a block the read touched is
   damaged (told to on_damage once per block; its samples are those decode_file writes:
   zero-filled where they could not be decoded, and a block whose place is not proved is all
   zeros, never another block's samples; one difference: where the last record's length is too
   small, decode_file reads its frames on past it, and this zero-fills from the frame that runs
   past it); ORLEX_CANCELLED; ORLEX_READ_FAILED,
   ORLEX_SEEK_FAILED (the host's), ORLEX_OUT_OF_MEMORY. */
orlex_status orlex_decoder_read(orlex_decoder* decoder, int16_t* samples, size_t pairs,
                                size_t* pairs_read);

/* As orlex_decoder_read, each sample as a float scaled by 1/32768 (-1.0 to 32767/32768, exact),
   converted on the threads that decode. */
orlex_status orlex_decoder_read_float(orlex_decoder* decoder, float* samples, size_t pairs,
                                      size_t* pairs_read);

/* Ends the object and frees it (NULL: nothing). Never calls a host callback. */
void orlex_decoder_close(orlex_decoder* decoder);

typedef struct orlex_encoder orlex_encoder;

/* Opens an encoder of pairs at sample_rate (1 .. 4294967295) into a new .orlex file at path,
   or through the host's write (with seek, or NULL: the records then wait in a temporary file
   until orlex_encoder_finish writes the header before them). Of the options, fast, level,
   threads, keep_existing (the path: an existing file is kept unless it is 0, and then never
   replaced when it is a WAV file) are used; progress and before_output are not. The bytes are
   those `encoder` writes for a canonical WAV file (a 44-byte header, no other chunk) of the
   same samples. On ORLEX_OK *encoder is the new object; else it is left as it was. */
orlex_status orlex_encoder_open_file(const char* orlex_path, unsigned sample_rate,
                                     const orlex_encode_options* options, orlex_encoder** encoder);
orlex_status orlex_encoder_open(orlex_write_fn write, orlex_seek_fn seek, void* context,
                                unsigned sample_rate, const orlex_encode_options* options,
                                orlex_encoder** encoder);

/* Takes `pairs` sample pairs (2 * pairs int16 values), in pieces of any size; codes and writes
   the blocks that are complete. The samples are copied before it returns. With more than one
   thread, the blocks are coded on the object's workers and, for a file at a path (or the
   temporary file of a host that cannot seek), written on a thread of the object: a failed
   write there comes back from the next write or finish. A host's write is called on the
   caller's thread only, within the object's calls. ORLEX_OK, ORLEX_WRITE_FAILED, ORLEX_SEEK_FAILED,
   ORLEX_OUTPUT_NOT_WRITTEN, ORLEX_OUT_OF_MEMORY, or ORLEX_INVALID_ARGUMENT (more than a file
   can hold: 4 GiB less 36 bytes of samples, or a call after finish). */
orlex_status orlex_encoder_write(orlex_encoder* encoder, const int16_t* samples, size_t pairs);

/* Lends room in the object for the next samples, so that they are read or made straight into
   it and not copied as orlex_encoder_write copies them: *samples points at room for *capacity
   pairs (at least 1, at most a block's: 262144), in the host's byte order, to be filled in
   part or whole and handed over with orlex_encoder_commit. The room stays the object's and is
   lent until the next call on the object. The statuses of orlex_encoder_write
   (ORLEX_INVALID_ARGUMENT also when the file is full). */
orlex_status orlex_encoder_buffer(orlex_encoder* encoder, int16_t** samples, size_t* capacity);

/* Takes the first `pairs` pairs of the room orlex_encoder_buffer lent (0: none), as
   orlex_encoder_write takes its samples. ORLEX_INVALID_ARGUMENT for more pairs than the room
   has, or when no room is lent (another call came between). */
orlex_status orlex_encoder_commit(orlex_encoder* encoder, size_t pairs);

/* Codes the last block and writes the data size: into the header when the output can seek,
   else the header and then the records from the temporary file. The file at a path appears
   only now. The object is closed still with orlex_encoder_close. */
orlex_status orlex_encoder_finish(orlex_encoder* encoder);

/* Ends the object and frees it (NULL: nothing). Without a successful finish, a file at a path
   is not made (what stood there is left as it was); what a host was given is an incomplete
   file, for the host to drop. */
void orlex_encoder_close(orlex_encoder* encoder);

#ifdef __cplusplus
}
#endif

#endif /* ORLEX_H */
