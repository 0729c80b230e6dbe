// <math.h> as UCRT has it. long double is double on this ABI, and UCRT's header
// declares the long double functions as inline calls of the double ones;
// Wine's header has neither them nor a few C99 functions ucrtbase exports.
#pragma once

#include_next <math.h>

#ifndef KAVREN_UCRT_MATH_H
#define KAVREN_UCRT_MATH_H
#ifdef __cplusplus
extern "C" {
#endif

// Fills the gaps in two steps: the missing double and float functions are declared as imports,
// then each long double function becomes a static inline wrapper that calls its double
// counterpart. Both types have the same format here, so the casts lose no precision. The
// declarations come first because the wrappers for erfc, fma and nan call them. Macros write the
// wrappers whose arguments and result are all long double; those with other types are spelled out
// below them.
_ACRTIMP double __cdecl erfc(double);
_ACRTIMP float __cdecl erfcf(float);
_ACRTIMP double __cdecl fma(double, double, double);
_ACRTIMP float __cdecl fmaf(float, float, float);
_ACRTIMP double __cdecl nan(const char*);
_ACRTIMP float __cdecl nanf(const char*);
_ACRTIMP double __cdecl nexttoward(double, long double);
_ACRTIMP float __cdecl nexttowardf(float, long double);

// KAVREN_LONG_DOUBLE_1(cos) defines cosl(x) as cos((double)x). The cast keeps the call on the
// double function even where C++ overloads of the name are visible.
#define KAVREN_LONG_DOUBLE_1(f) \
  static __inline long double __cdecl f##l(long double x) { return f((double)x); }
#define KAVREN_LONG_DOUBLE_2(f) \
  static __inline long double __cdecl f##l(long double x, long double y) { return f((double)x, (double)y); }
// Each name needs a double function declared by this point. The macro expands to a whole
// definition, hence no semicolons.
KAVREN_LONG_DOUBLE_1(acos) KAVREN_LONG_DOUBLE_1(acosh) KAVREN_LONG_DOUBLE_1(asin)
KAVREN_LONG_DOUBLE_1(asinh) KAVREN_LONG_DOUBLE_1(atan) KAVREN_LONG_DOUBLE_1(atanh)
KAVREN_LONG_DOUBLE_1(cbrt) KAVREN_LONG_DOUBLE_1(ceil) KAVREN_LONG_DOUBLE_1(cos)
KAVREN_LONG_DOUBLE_1(cosh) KAVREN_LONG_DOUBLE_1(erf) KAVREN_LONG_DOUBLE_1(erfc)
KAVREN_LONG_DOUBLE_1(exp) KAVREN_LONG_DOUBLE_1(exp2) KAVREN_LONG_DOUBLE_1(expm1)
KAVREN_LONG_DOUBLE_1(fabs) KAVREN_LONG_DOUBLE_1(floor) KAVREN_LONG_DOUBLE_1(lgamma)
KAVREN_LONG_DOUBLE_1(log) KAVREN_LONG_DOUBLE_1(log10) KAVREN_LONG_DOUBLE_1(log1p)
KAVREN_LONG_DOUBLE_1(log2) KAVREN_LONG_DOUBLE_1(logb) KAVREN_LONG_DOUBLE_1(nearbyint)
KAVREN_LONG_DOUBLE_1(rint) KAVREN_LONG_DOUBLE_1(round) KAVREN_LONG_DOUBLE_1(sin)
KAVREN_LONG_DOUBLE_1(sinh) KAVREN_LONG_DOUBLE_1(sqrt) KAVREN_LONG_DOUBLE_1(tan)
KAVREN_LONG_DOUBLE_1(tanh) KAVREN_LONG_DOUBLE_1(tgamma) KAVREN_LONG_DOUBLE_1(trunc)
KAVREN_LONG_DOUBLE_2(atan2) KAVREN_LONG_DOUBLE_2(copysign) KAVREN_LONG_DOUBLE_2(fdim)
KAVREN_LONG_DOUBLE_2(fmax) KAVREN_LONG_DOUBLE_2(fmin) KAVREN_LONG_DOUBLE_2(fmod)
KAVREN_LONG_DOUBLE_2(hypot) KAVREN_LONG_DOUBLE_2(nextafter) KAVREN_LONG_DOUBLE_2(pow)
KAVREN_LONG_DOUBLE_2(remainder)
#undef KAVREN_LONG_DOUBLE_1
#undef KAVREN_LONG_DOUBLE_2

static __inline long double __cdecl fmal(long double x, long double y, long double z) { return fma((double)x, (double)y, (double)z); }
// The exponent goes straight through: frexpl(8.0, &e) returns 0.5 and sets e to 4, and ldexpl(0.5,
// 4) gives 8.0 back.
static __inline long double __cdecl frexpl(long double x, int* e) { return frexp((double)x, e); }
static __inline long double __cdecl ldexpl(long double x, int e) { return ldexp((double)x, e); }
// modf wants a double*, which a long double* does not convert to, so the whole part passes through
// a local. For -3.75 the result is -0.75 and *whole is -3.0.
static __inline long double __cdecl modfl(long double x, long double* whole) {
  double w;
  double fraction = modf((double)x, &w);
  *whole = w;
  return fraction;
}
static __inline long double __cdecl nanl(const char* tag) { return nan(tag); }
// nextafter serves here because a long double direction says no more than a double one.
static __inline long double __cdecl nexttowardl(long double x, long double y) { return nextafter((double)x, (double)y); }
static __inline long double __cdecl remquol(long double x, long double y, int* q) { return remquo((double)x, (double)y, q); }
static __inline long double __cdecl scalbnl(long double x, int e) { return scalbn((double)x, e); }
static __inline long double __cdecl scalblnl(long double x, long e) { return scalbln((double)x, e); }
static __inline int __cdecl ilogbl(long double x) { return ilogb((double)x); }
// long has 32 bits on Windows, so larger results need the long long forms. Under the default
// rounding mode lrintl(2.5) is 2, while lroundl(2.5) is 3, as it rounds halves away from zero.
static __inline long __cdecl lrintl(long double x) { return lrint((double)x); }
static __inline long __cdecl lroundl(long double x) { return lround((double)x); }
static __inline long long __cdecl llrintl(long double x) { return llrint((double)x); }
static __inline long long __cdecl llroundl(long double x) { return llround((double)x); }

#ifdef __cplusplus
}
#endif
#endif
