// The SDK's ntverp.h (not in Wine); Boost.Predef reads the build number only.
// 22621: the Windows 11 SDK of Visual Studio 2022.
#pragma once

#define VER_PRODUCTBUILD 22621
