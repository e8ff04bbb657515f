// A preloaded shim for the failure tests: the second and later opens of one file open another, so
// that a program that reads its input again (to verify) reads something else.
// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// ORLEX_TEST_REOPEN_FROM names the file as the program spells it; ORLEX_TEST_REOPEN_TO the file
// its second and later opens get.
namespace {

std::atomic<int> g_opens{0};

const char* reopened(const char* path) {
  const char* from = std::getenv("ORLEX_TEST_REOPEN_FROM");
  const char* to = std::getenv("ORLEX_TEST_REOPEN_TO");
  if (!path || !from || !to || std::strcmp(path, from) != 0) return path;
  return g_opens.fetch_add(1) == 0 ? path : to;
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return next<int (*)(const char*, int, ...)>("open")(reopened(path), flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return next<int (*)(const char*, int, ...)>("open64")(reopened(path), flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return next<int (*)(int, const char*, int, ...)>("openat")(dir, reopened(path), flags, mode);
}

int __open_2(const char* path, int flags) {
  return next<int (*)(const char*, int)>("__open_2")(reopened(path), flags);
}

int __open64_2(const char* path, int flags) {
  return next<int (*)(const char*, int)>("__open64_2")(reopened(path), flags);
}

}  // extern "C"
