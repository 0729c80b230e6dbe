// Microsoft's <eh.h> declares terminate handlers and friends with C linkage;
// Wine's leaves the linkage to the includer, and libc++ includes it from C++.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
#include_next <eh.h>
#ifdef __cplusplus
}
#endif
