// The SDK's fibersapi.h (not in Wine): Wine declares the Fls functions in
// winbase.h.
#pragma once

#include <windows.h>
