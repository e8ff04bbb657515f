/* SPDX-License-Identifier: MIT */
/* A program outside the project: host streams, inspection and the version of the installed library.
 */
#include <orlex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Memory the library reads from and writes to through the host callbacks. */
typedef struct {
  /* Borrowed, not owned: main points it at its static arrays. */
  uint8_t* data;
  /* Reading moves position up to size; writing appends at size up to capacity. */
  size_t size, position, capacity;
} memory;

/* Returns the number of bytes copied, which becomes 0 once position reaches size. */
static long long read_memory(void* context, void* buffer, size_t size) {
  memory* m = context;
  size_t n = m->size - m->position;
  if (n > size) n = size;
  if (n > 4093) n = 4093; /* short reads, as from a pipe */
  memcpy(buffer, m->data + m->position, n);
  m->position += n;
  return (long long)n;
}

static int write_memory(void* context, const void* buffer, size_t size) {
  memory* m = context;
  /* A chunk that does not fit is refused whole, with nothing copied and a nonzero result. */
  if (m->size + size > m->capacity) return 1;
  memcpy(m->data + m->size, buffer, size);
  m->size += size;
  return 0;
}

static int count_progress(void* context, uint64_t done, uint64_t total) {
  (void)done, (void)total;
  ++*(int*)context;
  return 0;
}

int main(void) {
  /* Enum constants, since C array sizes with static storage must be constant expressions. */
  enum { pairs = 600000, wav_size = 44 + 4 * pairs };
  static uint8_t wav[wav_size], coded[wav_size + 65536], back[wav_size];
  /* The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the samples. */
  const uint32_t data = 4 * pairs, riff = 36 + data;
  const uint8_t fmt[16] = {16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0};
  memcpy(wav, "RIFF", 4);
  memcpy(wav + 4, &riff, 4);
  memcpy(wav + 8, "WAVEfmt ", 8);
  memcpy(wav + 16, fmt, 16);
  /* The length is given explicitly because the literal contains zero bytes. */
  memcpy(wav + 32, "\4\0\20\0data", 8);
  memcpy(wav + 40, &data, 4);
  for (uint32_t i = 0; i < 2 * pairs; ++i) {
    /* A sawtooth from -10000 to 9999. The arithmetic is unsigned and wraps for the lower half; the
       cast brings back the negative value. */
    const int16_t v = (int16_t)((i * 37) % 20000 - 10000);
    memcpy(wav + 44 + 2 * i, &v, 2);
  }
  /* Compares the header compiled against with the library linked, which catches a mixed
     installation. */
  if (strcmp(orlex_version_string(), ORLEX_VERSION_STRING) != 0 ||
      orlex_version_number() != ORLEX_VERSION_NUMBER)
    return printf("header %s, library %s\n", ORLEX_VERSION_STRING, orlex_version_string()), 1;

  memory in = {wav, wav_size, 0, wav_size}, out = {coded, 0, 0, sizeof coded};
  int reports = 0;
  orlex_encode_options e;
  /* Fills in the defaults, so it must come before the fields set below. */
  orlex_encode_options_init(&e);
  e.threads = 3;
  e.progress = count_progress;
  e.progress_context = &reports;
  orlex_status s = orlex_encode_stream(read_memory, &in, write_memory, &out, &e);
  if (s != ORLEX_OK) return printf("encode: %s\n", orlex_status_message(s)), 1;

  orlex_info info;
  orlex_info_init(&info);
  s = orlex_inspect_buffer(coded, out.size, &info);
  if (s != ORLEX_OK || info.blocks != info.blocks_present || info.data_size != data)
    return printf("inspect: %s\n", orlex_status_message(s)), 1;

  /* A fresh view of the coded bytes, limited to the out.size bytes written. */
  memory coded_in = {coded, out.size, 0, out.size}, wav_out = {back, 0, 0, sizeof back};
  orlex_decode_options d;
  orlex_decode_options_init(&d);
  d.threads = 2;
  s = orlex_decode_stream(read_memory, &coded_in, write_memory, &wav_out, &d);
  if (s != ORLEX_OK) return printf("decode: %s\n", orlex_status_message(s)), 1;
  const int same = wav_out.size == wav_size && memcmp(back, wav, wav_size) == 0;
  printf("library %s: streams %s, %u blocks of %.2f s, %d progress reports\n",
         orlex_version_string(), same ? "round trip identical" : "ROUND TRIP DIFFERS", info.blocks,
         info.duration_seconds, reports);
  /* Also fails if the progress callback was never called. */
  return same && reports > 0 ? 0 : 1;
}
