/* A program outside the project: builds against the installed library through pkg-config. */
/* SPDX-License-Identifier: MIT */
#include <orlex.h>
#include <stdio.h>
#include <string.h>

/* A canonical WAV image of `pairs` sample pairs of a slow ramp. */
static size_t make_wav(uint8_t* w, uint32_t pairs) {
  /* The RIFF size is 36 + data but never below 1024: 10 pairs give data 40 and riff 1024 instead
     of 76, while 50000 pairs give data 200000 and riff 200036. */
  const uint32_t data = pairs * 4, riff = 36 + data < 1024 ? 1024 : 36 + data;
  const uint8_t fmt[16] = {16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0};
  memcpy(w, "RIFF", 4);
  memcpy(w + 4, &riff, 4);
  memcpy(w + 8, "WAVEfmt ", 8);
  memcpy(w + 16, fmt, 16);
  w[32] = 4, w[33] = 0, w[34] = 16, w[35] = 0;
  memcpy(w + 36, "data", 4);
  memcpy(w + 40, &data, 4);
  for (uint32_t i = 0; i < pairs * 2; ++i) {
    /* The ramp climbs by 37 and wraps: i = 540 gives 19980 - 10000 = 9980, and i = 541 gives 17 -
       10000 = -9983. */
    const int16_t v = (int16_t)((i * 37) % 20000 - 10000);
    memcpy(w + 44 + 2 * i, &v, 2);
  }
  return 44 + data;
}

int main(void) {
  static uint8_t wav[44 + 4 * 50000];
  const size_t size = make_wav(wav, 50000);
  uint8_t *coded = NULL, *back = NULL;
  size_t coded_size = 0, back_size = 0;
  orlex_status s = orlex_encode_buffer(wav, size, 1, 2, &coded, &coded_size);
  if (s != ORLEX_OK) return printf("encode: %s\n", orlex_status_message(s)), 1;
  s = orlex_decode_buffer(coded, coded_size, 2, NULL, NULL, &back, &back_size);
  if (s != ORLEX_OK) return printf("decode: %s\n", orlex_status_message(s)), 1;
  const int same = back_size == size && memcmp(back, wav, size) == 0;
  orlex_free(back);
  /* The same variable goes into the next decode call, so it must not still hold the freed block. */
  back = NULL;
  printf("%s %zu -> %zu bytes\n", same ? "round trip identical" : "ROUND TRIP DIFFERS", size,
         coded_size);
  s = orlex_decode_buffer(wav, size, 1, NULL, NULL, &back, &back_size);
  printf("a WAV given to the decoder: %s\n", orlex_status_message(s));
  orlex_free(coded);
  /* Success needs both the identical round trip and the refusal of the plain WAV by the last
     decode call. */
  return same && s == ORLEX_NOT_ORLEX ? 0 : 1;
}
