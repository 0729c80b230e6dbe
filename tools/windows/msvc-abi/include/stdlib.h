// <stdlib.h> as UCRT has it: what libc++ uses and Wine's header does not
// declare, all exported by ucrtbase.
#pragma once

#include_next <stdlib.h>

#ifndef KAVREN_UCRT_STDLIB_H
#define KAVREN_UCRT_STDLIB_H
#ifdef __cplusplus
extern "C" {
#endif

_ACRTIMP int __cdecl ___mb_cur_max_l_func(_locale_t);
#ifndef MB_CUR_MAX
#define MB_CUR_MAX ___mb_cur_max_func()
#endif
#ifndef _sys_nerr
_ACRTIMP int* __cdecl __sys_nerr(void);
_ACRTIMP char** __cdecl __sys_errlist(void);
#define _sys_nerr (*__sys_nerr())
#define _sys_errlist (__sys_errlist())
#endif
_ACRTIMP errno_t __cdecl _dupenv_s(char** value, size_t* size, const char* name);
_ACRTIMP unsigned int __cdecl _set_abort_behavior(unsigned int flags, unsigned int mask);
_ACRTIMP double __cdecl _strtod_l(const char*, char**, _locale_t);
_ACRTIMP float __cdecl _strtof_l(const char*, char**, _locale_t);

#ifdef __cplusplus
}
#endif
#endif
