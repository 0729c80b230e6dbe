// <time.h> as UCRT has it: C11's struct timespec and timespec_get, and the
// locale and _s forms libc++ calls, all missing from Wine's header.
#pragma once

#include_next <time.h>

#ifndef KAVREN_UCRT_TIME_H
#define KAVREN_UCRT_TIME_H
#ifdef __cplusplus
extern "C" {
#endif

struct timespec {
  time_t tv_sec;
  long tv_nsec;
};
#define TIME_UTC 1
_ACRTIMP int __cdecl _timespec64_get(struct timespec*, int);
static __inline int __cdecl timespec_get(struct timespec* ts, int base) { return _timespec64_get(ts, base); }
_ACRTIMP errno_t __cdecl _localtime64_s(struct tm*, const __time64_t*);
static __inline errno_t __cdecl localtime_s(struct tm* out, const time_t* t) { return _localtime64_s(out, t); }
_ACRTIMP size_t __cdecl _strftime_l(char*, size_t, const char*, const struct tm*, _locale_t);

#ifdef __cplusplus
}
#endif
#endif
