# Builds for the Microsoft ABI (x86_64-pc-windows-msvc), the host's, on Debian
# without Microsoft's toolchain: Debian's clang-cl and lld-link (LLVM 14),
# Wine's Windows and UCRT-style headers (libwine-dev), libc++'s headers in
# their vcruntime configuration, and the headers of include/ beside this file
# where Wine's fall short of Microsoft's.
#
# KAVREN_MSVC_ABI_RUNTIME (cache, else environment, else the user's cache)
# names the prefix that build-msvc-abi-runtime.sh fills from Debian's sources:
# static libc++, compiler-rt builtins, Boost, GoogleTest, the small static
# runtime of crt/ and import libraries of Wine's DLLs. Set to NONE, nothing
# is linked: only compiling works (Boost is then headers only, GoogleTest is
# absent); the compile check and the runtime's own build use that.
#
# Boost, GoogleTest and nlohmann-json come from package files in those
# prefixes, so the project's find_package calls work unchanged.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_LINKER lld-link-14 CACHE FILEPATH "Linker")
set(CMAKE_AR llvm-lib-14 CACHE FILEPATH "Librarian")
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_MT llvm-mt-14 CACHE FILEPATH "Manifest tool")

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_kavren_cache "$ENV{XDG_CACHE_HOME}/kavren")
else()
  set(_kavren_cache "$ENV{HOME}/.cache/kavren")
endif()
if(NOT KAVREN_MSVC_ABI_RUNTIME)
  if(DEFINED ENV{KAVREN_MSVC_ABI_RUNTIME})
    set(KAVREN_MSVC_ABI_RUNTIME "$ENV{KAVREN_MSVC_ABI_RUNTIME}")
  else()
    set(KAVREN_MSVC_ABI_RUNTIME "${_kavren_cache}/msvc-abi-runtime")
  endif()
endif()
set(KAVREN_MSVC_ABI_RUNTIME "${KAVREN_MSVC_ABI_RUNTIME}" CACHE STRING
    "Prefix of the Microsoft-ABI runtime libraries, or NONE to compile only")
# try_compile projects re-read this file without the cache: hand it on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVREN_MSVC_ABI_RUNTIME)

set(_kavren_here "${CMAKE_CURRENT_LIST_DIR}")

# Where clang keeps its own headers; libc++'s sit in the same LLVM prefix.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} /clang:-print-resource-dir
                OUTPUT_VARIABLE _kavren_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _kavren_status)
if(NOT _kavren_status EQUAL 0 OR NOT IS_DIRECTORY "${_kavren_resource_dir}/include")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} did not name its resource folder (clang-tools-14 installed?)")
endif()
get_filename_component(_kavren_llvm "${_kavren_resource_dir}/../../.." ABSOLUTE)
set(_kavren_libcxx "${_kavren_llvm}/include/c++/v1")
# Debian's libwine-dev puts Wine's own headers for Windows programs here.
set(_kavren_wine "/usr/include/wine/wine")
foreach(_kavren_dir "${_kavren_libcxx}" "${_kavren_wine}/msvcrt" "${_kavren_wine}/windows")
  if(NOT IS_DIRECTORY "${_kavren_dir}")
    message(FATAL_ERROR "missing ${_kavren_dir} (libc++-14-dev and libwine-dev installed?)")
  endif()
endforeach()

# Header-only packages, seen through a folder of their own: putting the build
# machine's include folder on the path would let its Linux headers in.
set(_kavren_headers "${_kavren_cache}/msvc-abi-headers")
foreach(_kavren_link include/boost include/nlohmann share/cmake/nlohmann_json)
  string(REGEX REPLACE "^include/" "/usr/include/" _kavren_target "${_kavren_link}")
  string(REGEX REPLACE "^share/" "/usr/share/" _kavren_target "${_kavren_target}")
  set(_kavren_path "${_kavren_headers}/${_kavren_link}")
  if(NOT EXISTS "${_kavren_path}")  # missing, or left dangling by a removed package
    file(REMOVE "${_kavren_path}")
    get_filename_component(_kavren_parent "${_kavren_path}" DIRECTORY)
    file(MAKE_DIRECTORY "${_kavren_parent}")
    # Another configure may make the same link at the same moment.
    file(CREATE_LINK "${_kavren_target}" "${_kavren_path}" RESULT _kavren_status SYMBOLIC)
    if(NOT EXISTS "${_kavren_path}")
      message(FATAL_ERROR "cannot link ${_kavren_path} to ${_kavren_target} (${_kavren_status})")
    endif()
  endif()
endforeach()

# The order is the one Microsoft's include path has, with libc++ in front:
# libc++'s C wrappers include_next the headers of include/, which add what
# UCRT declares and Wine does not and include_next Wine's. No builtin or
# INCLUDE path is searched.
set(_kavren_system_includes
  -imsvc "${_kavren_here}/include"
  -imsvc "${_kavren_resource_dir}/include"
  -imsvc "${_kavren_wine}/msvcrt"
  -imsvc "${_kavren_wine}/windows"
  -imsvc "${_kavren_headers}/include")
set(_kavren_common
  --target=x86_64-pc-windows-msvc
  # _MSC_VER 1938: Visual Studio 2022, as the windows-msvc preset.
  -fms-compatibility-version=19.38
  /clang:-nobuiltininc /X
  # Wine's headers: WCHAR is wchar_t and __try is the compiler's, as in the SDK's.
  /DWINE_UNICODE_NATIVE /DUSE_COMPILER_EXCEPTIONS
  # Libraries are named on the link line, never by #pragma comment(lib).
  /DBOOST_ALL_NO_LIB
  # Boost takes the Interlocked intrinsics from <intrin.h> when clang-cl runs
  # with Microsoft's STL; with libc++ it would import them from kernel32,
  # which on x64 exports none.
  /DBOOST_USE_INTRIN_H
  # libc++ is linked statically: no dllimport on its declarations.
  /D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS)
# What Microsoft's compiler refuses, clang-cl only warns about or accepts:
# -Wpedantic and -Wgnu make the GNU extensions warnings (errors under /WX).
set(_kavren_strict /permissive- -Wpedantic -Wgnu)
list(JOIN _kavren_common " " _kavren_common)
list(JOIN _kavren_system_includes " " _kavren_system_includes)
list(JOIN _kavren_strict " " _kavren_strict)
set(CMAKE_C_FLAGS_INIT "${_kavren_common} ${_kavren_system_includes}")
set(CMAKE_CXX_FLAGS_INIT "${_kavren_common} -imsvc ${_kavren_libcxx} ${_kavren_system_includes} ${_kavren_strict}")
# One runtime for every configuration: the prefix's libraries are built for it.
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)

set(CMAKE_FIND_ROOT_PATH "${_kavren_headers}")
set(CMAKE_PREFIX_PATH "${_kavren_headers}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Boost's package file here knows both the built libraries and headers only.
set(Boost_DIR "${_kavren_here}/cmake" CACHE PATH "Boost package configuration")

if(KAVREN_MSVC_ABI_RUNTIME STREQUAL "NONE")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  # Checks for a library pass whenever nothing links; there is no POSIX
  # threads library for FindThreads to find.
  set(CMAKE_HAVE_PTHREADS_CREATE FALSE CACHE INTERNAL "")
  set(CMAKE_HAVE_PTHREAD_CREATE FALSE CACHE INTERNAL "")
  return()
endif()

set(_kavren_runtime "${KAVREN_MSVC_ABI_RUNTIME}")
if(NOT EXISTS "${_kavren_runtime}/.kavren-stamp")
  message(FATAL_ERROR "no Microsoft-ABI runtime in ${_kavren_runtime}: "
                      "run tools/windows/msvc-abi/build-msvc-abi-runtime.sh ${_kavren_runtime}")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${_kavren_runtime}")
list(APPEND CMAKE_PREFIX_PATH "${_kavren_runtime}")
set(GTest_DIR "${_kavren_runtime}/lib/cmake/GTest" CACHE PATH "GoogleTest package configuration")

# Nothing from Microsoft's default libraries (msvcrt.lib, oldnames.lib, ...),
# which do not exist here: the prefix's libraries stand in for them, the DLLs
# they import from are Wine's (on Windows, the system's and the Visual C++
# Redistributable's).
set(_kavren_link_flags "/nodefaultlib /libpath:${_kavren_runtime}/lib")
foreach(_kavren_kind EXE SHARED MODULE)
  set(CMAKE_${_kavren_kind}_LINKER_FLAGS_INIT "${_kavren_link_flags}")
endforeach()
set(_kavren_libraries kavren_msvc_crt.lib libcxx.lib clang_rt.builtins.lib
    msvcp140.lib vcruntime140.lib ucrtbase.lib kernel32.lib)
list(JOIN _kavren_libraries " " _kavren_libraries)
foreach(_kavren_lang C CXX)
  set(CMAKE_${_kavren_lang}_STANDARD_LIBRARIES "${_kavren_libraries}" CACHE STRING
      "Libraries linked into every binary" FORCE)
endforeach()

# Windows finds a DLL's dependencies beside the executable; Wine does too.
set(CMAKE_CROSSCOMPILING_EMULATOR "${_kavren_here}/wine.sh" CACHE STRING "Runs the Windows binaries of the build")
