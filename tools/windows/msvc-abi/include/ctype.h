// <ctype.h> as UCRT has it: the locale-taking classifiers libc++'s locale
// support calls, which Wine's header does not declare (ucrtbase exports them).
#pragma once

#include_next <ctype.h>

#ifndef KAVREN_UCRT_CTYPE_H
#define KAVREN_UCRT_CTYPE_H
#ifdef __cplusplus
extern "C" {
#endif

_ACRTIMP const unsigned short* __cdecl __pctype_func(void);

#define KAVREN_CLASSIFIERS(declare)                                                    \
  declare(alnum) declare(alpha) declare(blank) declare(cntrl) declare(digit) declare(graph) \
  declare(lower) declare(print) declare(punct) declare(space) declare(upper) declare(xdigit)
#define KAVREN_NARROW(name) _ACRTIMP int __cdecl _is##name##_l(int, _locale_t);
#define KAVREN_WIDE(name) _ACRTIMP int __cdecl _isw##name##_l(wint_t, _locale_t);
KAVREN_CLASSIFIERS(KAVREN_NARROW)
KAVREN_CLASSIFIERS(KAVREN_WIDE)
#undef KAVREN_CLASSIFIERS
#undef KAVREN_NARROW
#undef KAVREN_WIDE

#ifdef __cplusplus
}
#endif
#endif
