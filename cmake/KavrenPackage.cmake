# What a lab installs: the .vdd, its PDB with Microsoft's linkers, and the
# install note; nothing of the stand-ins, the tests or the tools, and not
# the maker's interop library. CPack's `package` target zips it as
# KavrenQuiven-<version>-<platform>.zip.

# What the install note says of the build: compiler, runtime, C++ library;
# the commit is filled in at every build (KavrenVersion.cmake).
set(KAVREN_NOTE_COMPILER "${KAVREN_COMPILER_TEXT}")
if(MSVC AND KAVREN_MSVC_ABI_RUNTIME)
  set(KAVREN_NOTE_COMPILER "${KAVREN_COMPILER_TEXT}: clang-cl and lld-link for x86_64-pc-windows-msvc, built on Debian")
  set(KAVREN_NOTE_CXX_LIBRARY "LLVM libc++ ${CMAKE_CXX_COMPILER_VERSION}, linked into the .vdd")
elseif(MSVC)
  set(KAVREN_NOTE_CXX_LIBRARY "Microsoft's C++ standard library (msvcp140.dll)")
elseif(MINGW)
  set(KAVREN_NOTE_CXX_LIBRARY "GNU libstdc++, linked into the .vdd")
else()
  set(KAVREN_NOTE_CXX_LIBRARY "GNU libstdc++ of the system")
endif()
if(WIN32)
  set(KAVREN_NOTE_RUNTIME "the Universal C Runtime of Windows and the Visual C++ 2015-2022 Redistributable (x64)")
  if(MINGW)
    set(KAVREN_NOTE_RUNTIME "MinGW-w64's, on Windows' msvcrt.dll: a test build, whose IDevice layout is not the host's")
  endif()
else()
  set(KAVREN_NOTE_RUNTIME "the system's C library, Boost.Thread and Boost.Chrono ${Boost_VERSION}")
endif()
if(MSVC AND KAVREN_MSVC_ABI_RUNTIME)
  set(KAVREN_NOTE_THIS_BUILD "This package's .vdd is built for the same\nMicrosoft ABI with clang-cl, and passed the project's tests under Wine\nbefore it was zipped.")
elseif(MSVC)
  set(KAVREN_NOTE_THIS_BUILD "This package is such a build.")
elseif(MINGW)
  set(KAVREN_NOTE_THIS_BUILD "This package is a MinGW TEST BUILD:\nits IDevice layout is GNU's, not the host's, and the host cannot use it.")
else()
  set(KAVREN_NOTE_THIS_BUILD "This package is a Linux build.")
endif()
# The commit placeholder passes through this first step untouched.
set(KAVREN_BUILD_COMMIT "@KAVREN_BUILD_COMMIT@")
configure_file(${PROJECT_SOURCE_DIR}/docs/INSTALL.txt.in ${KAVREN_GENERATED_DIR}/INSTALL.txt.in @ONLY)
add_dependencies(KavrenQuiven kavren_build_commit)

# Debugging symbols in every configuration of Microsoft's linkers, so that
# the package always carries the PDB of the .vdd it holds.
if(MSVC)
  set(_kavren_no_symbols "$<NOT:$<CONFIG:Debug,RelWithDebInfo>>")
  target_compile_options(KavrenQuiven PRIVATE "$<${_kavren_no_symbols}:/Z7>")
  target_link_options(KavrenQuiven PRIVATE "$<${_kavren_no_symbols}:/DEBUG>" "$<${_kavren_no_symbols}:/OPT:REF>"
                      "$<${_kavren_no_symbols}:/OPT:ICF>")
endif()

# Files, not install(TARGETS): that would also install the .vdd's import library.
install(FILES $<TARGET_FILE:KavrenQuiven> DESTINATION . COMPONENT plugin)
if(MSVC)
  install(FILES $<TARGET_PDB_FILE:KavrenQuiven> DESTINATION . COMPONENT plugin)
endif()
install(FILES ${KAVREN_GENERATED_DIR}/INSTALL.txt DESTINATION . COMPONENT plugin)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(platform windows-x64)
  else()
    set(platform windows-x86)
  endif()
  # Not for a host: its IDevice layout is GNU's.
  if(MINGW)
    string(APPEND platform -mingw-test-build)
  endif()
else()
  set(platform ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME KavrenQuiven)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME KavrenQuiven-${PROJECT_VERSION}-${platform})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
