# Cross-build for 64-bit Windows with Debian's MinGW-w64 GCC, POSIX-threads
# variant: the win32 variant of GCC 12 has no std::thread or std::mutex.
#
# Boost comes from a MinGW build of Boost (build-mingw-boost.sh beside this file),
# header-only packages from copies of the build machine's
# (stage-header-packages.sh). Their prefixes are
# KAVREN_MINGW_BOOST_ROOT and KAVREN_MINGW_HEADER_PACKAGES (cache or
# environment), by default the folders windows-cross.sh fills in the
# user's cache.
#
# The binaries carry their own C and C++ runtime (static libgcc, libstdc++ and
# winpthread), so a host machine needs no MinGW DLLs next to the plug-in.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVREN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVREN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVREN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVREN_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KAVREN_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${KAVREN_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_kavren_cache "$ENV{XDG_CACHE_HOME}/kavren")
else()
  set(_kavren_cache "$ENV{HOME}/.cache/kavren")
endif()
# VAR from the cache, else the environment, else FOLDER in the user's cache.
macro(_kavren_prefix var folder doc)
  if(NOT ${var})
    if(DEFINED ENV{${var}})
      set(${var} "$ENV{${var}}")
    else()
      set(${var} "${_kavren_cache}/${folder}")
    endif()
  endif()
  set(${var} "${${var}}" CACHE PATH "${doc}")
endmacro()
_kavren_prefix(KAVREN_MINGW_BOOST_ROOT mingw-boost-1.74 "Prefix of the MinGW build of Boost")
_kavren_prefix(KAVREN_MINGW_HEADER_PACKAGES mingw-header-packages "Prefix of the staged header-only packages")
# try_compile projects re-read this file without the cache: hand the prefixes on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVREN_MINGW_BOOST_ROOT KAVREN_MINGW_HEADER_PACKAGES)

# Libraries, headers and packages come from these prefixes only, never from
# the build machine's (its Linux libraries would link, its system headers
# would shadow MinGW's). Programs still run from the build machine.
set(CMAKE_FIND_ROOT_PATH "${KAVREN_MINGW_BOOST_ROOT}" "${KAVREN_MINGW_HEADER_PACKAGES}")
set(CMAKE_PREFIX_PATH "${KAVREN_MINGW_HEADER_PACKAGES}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(Boost_DIR "${KAVREN_MINGW_BOOST_ROOT}/lib/cmake/Boost-1.74.0" CACHE PATH "Boost package configuration")
set(Boost_USE_STATIC_LIBS ON)
set(Boost_NO_SYSTEM_PATHS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Windows finds a DLL's dependencies next to the executable; Wine does too.
# wine.sh runs Wine so that it never fails to start (see there).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine.sh" CACHE STRING "Runs the Windows binaries of the build")
