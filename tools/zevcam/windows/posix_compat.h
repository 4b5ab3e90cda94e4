// The few POSIX calls of zevcam, in their Windows form; included ahead of every zevcam source in
// the Windows build.
#pragma once
#ifdef __cplusplus
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <time.h>

// Pictures are binary files, kept from child processes.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_BINARY | _O_NOINHERIT)
#endif

inline int mkdir(const char *path, int) { return _mkdir(path); }
inline struct tm *localtime_r(const time_t *t, struct tm *out) { return localtime_s(out, t) == 0 ? out : nullptr; }
inline struct tm *gmtime_r(const time_t *t, struct tm *out) { return gmtime_s(out, t) == 0 ? out : nullptr; }
#endif
