// <wchar.h> as UCRT has it: two functions libc++ calls that Wine's header
// does not declare (ucrtbase exports them).
#pragma once

#include_next <wchar.h>

#ifndef KAVREN_UCRT_WCHAR_H
#define KAVREN_UCRT_WCHAR_H
#ifdef __cplusplus
extern "C" {
#endif

_ACRTIMP errno_t __cdecl wcrtomb_s(size_t*, char*, size_t, wchar_t, mbstate_t*);
_ACRTIMP long double __cdecl wcstold(const wchar_t*, wchar_t**);

#ifdef __cplusplus
}
#endif
#endif
