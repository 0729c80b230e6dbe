// Wine's <winnt.h> defines _InterlockedCompareExchange128 inline for
// compilers other than Microsoft's; clang-cl has it as a builtin, as MSVC has
// it as an intrinsic. Wine's definition is moved out of the builtin's way.
#pragma once

#define _InterlockedCompareExchange128 kavren_wine_InterlockedCompareExchange128
#include_next <winnt.h>
#undef _InterlockedCompareExchange128
