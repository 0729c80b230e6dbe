# kavren_interop: the interop library the plug-in links against.
#
# By default the simulated sensor system of tools/simulator (KavrenAPI_Interop).
# Given KAVREN_INTEROP_LIBRARY, the sensor maker's own: on Windows its import
# library (KavrenAPI_Interop.lib; KavrenAPI_Interop.dll.a with MinGW), whose
# DLL is looked for beside it unless KAVREN_INTEROP_RUNTIME names it;
# elsewhere its shared library. The runtime file is copied beside the built
# .vdd, where the host simulator's load finds it; it is never installed or
# packaged: it is the maker's to ship.
#
# Builds for the Microsoft ABI (MSVC, clang-cl) link, unless told otherwise,
# against an import library made from interop/KavrenAPI_Interop.def, the
# seven names: no file of the maker's is needed to build. They delay-load the
# DLL, so that the plug-in finds it beside itself at the host's first call
# (interop/LinkedInterop.cpp), whatever flags the host loads the .vdd with.
# MinGW keeps a plain import: GNU ld has no delay-loading of its own (only
# import libraries that dlltool makes for it, with a helper from the MinGW
# runtime), and its build is a test build that the host cannot use anyway.
set(KAVREN_INTEROP_LIBRARY "" CACHE FILEPATH
    "The sensor maker's interop library: import library on Windows, shared library elsewhere; empty for the simulated sensor system")
set(KAVREN_INTEROP_RUNTIME "" CACHE FILEPATH
    "The maker's KavrenAPI_Interop.dll, when it is not beside its import library")

add_library(kavren_interop INTERFACE)
if(KAVREN_INTEROP_LIBRARY STREQUAL "" AND NOT MSVC)
  target_link_libraries(kavren_interop INTERFACE KavrenAPI_Interop)  # defined in tools/simulator
  set(KAVREN_INTEROP_RUNTIME_FILE "")
  return()
endif()

if(MSVC)
  target_compile_definitions(kavren_interop INTERFACE KAVREN_INTEROP_DELAY_LOADED)
  target_link_options(kavren_interop INTERFACE /DELAYLOAD:KavrenAPI_Interop.dll)
  if(KAVREN_MSVC_ABI_RUNTIME)
    # The runtime of tools/windows/msvc-abi has no delay-load helper.
    target_compile_definitions(kavren_interop INTERFACE KAVREN_OWN_DELAY_LOAD_HELPER)
  else()
    target_link_libraries(kavren_interop INTERFACE delayimp.lib)
  endif()
endif()

if(KAVREN_INTEROP_LIBRARY STREQUAL "")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_kavren_machine x64)
    set(_kavren_dlltool_machine i386:x86-64)
  else()
    set(_kavren_machine x86)
    set(_kavren_dlltool_machine i386)
  endif()
  set(_kavren_def "${PROJECT_SOURCE_DIR}/interop/KavrenAPI_Interop.def")
  set(_kavren_implib "${PROJECT_BINARY_DIR}/interop/KavrenAPI_Interop.lib")
  get_filename_component(_kavren_ar_name "${CMAKE_AR}" NAME)
  if(_kavren_ar_name MATCHES "^llvm-lib(.*)$")
    # llvm-lib makes no import library from a .def; its dlltool does.
    get_filename_component(_kavren_ar_dir "${CMAKE_AR}" DIRECTORY)
    find_program(KAVREN_DLLTOOL NAMES llvm-dlltool${CMAKE_MATCH_1} llvm-dlltool HINTS "${_kavren_ar_dir}" REQUIRED)
    set(_kavren_make_implib "${KAVREN_DLLTOOL}" -m ${_kavren_dlltool_machine} -d "${_kavren_def}" -l "${_kavren_implib}")
  else()
    set(_kavren_make_implib "${CMAKE_AR}" /nologo /machine:${_kavren_machine} "/def:${_kavren_def}" "/out:${_kavren_implib}")
  endif()
  add_custom_command(OUTPUT "${_kavren_implib}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/interop"
    COMMAND ${_kavren_make_implib}
    DEPENDS "${_kavren_def}"
    COMMENT "Import library of KavrenAPI_Interop.dll from its seven names"
    VERBATIM)
  add_custom_target(kavren_interop_import_library DEPENDS "${_kavren_implib}")
  target_link_libraries(kavren_interop INTERFACE "${_kavren_implib}")
  # The simulated system's DLL is what the plug-in finds beside itself.
  add_dependencies(kavren_interop kavren_interop_import_library)
  if(KAVREN_BUILD_TOOLS)
    add_dependencies(kavren_interop KavrenAPI_Interop)
  endif()
  set(KAVREN_INTEROP_RUNTIME_FILE "")
  message(STATUS "Interop library: import library from interop/KavrenAPI_Interop.def, delay-loaded (at run time: the simulated system)")
  return()
endif()

if(NOT EXISTS "${KAVREN_INTEROP_LIBRARY}")
  message(FATAL_ERROR "KAVREN_INTEROP_LIBRARY: no such file: ${KAVREN_INTEROP_LIBRARY}")
endif()
add_library(kavren_interop_maker SHARED IMPORTED GLOBAL)
if(WIN32)
  set(KAVREN_INTEROP_RUNTIME_FILE "${KAVREN_INTEROP_RUNTIME}")
  if(KAVREN_INTEROP_RUNTIME_FILE STREQUAL "")
    get_filename_component(folder "${KAVREN_INTEROP_LIBRARY}" DIRECTORY)
    get_filename_component(name "${KAVREN_INTEROP_LIBRARY}" NAME)
    string(REGEX REPLACE "(\\.dll\\.a|\\.lib|\\.a)$" "" stem "${name}")
    string(REGEX REPLACE "^lib" "" bare "${stem}")
    foreach(candidate "${folder}/${stem}.dll" "${folder}/${bare}.dll" "${folder}/../bin/${stem}.dll")
      if(EXISTS "${candidate}")
        get_filename_component(KAVREN_INTEROP_RUNTIME_FILE "${candidate}" ABSOLUTE)
        break()
      endif()
    endforeach()
  endif()
  set_target_properties(kavren_interop_maker PROPERTIES IMPORTED_IMPLIB "${KAVREN_INTEROP_LIBRARY}")
  if(KAVREN_INTEROP_RUNTIME_FILE STREQUAL "")
    message(WARNING "No DLL found beside ${KAVREN_INTEROP_LIBRARY}: the plug-in builds, and loads only where Windows finds KavrenAPI_Interop.dll (set KAVREN_INTEROP_RUNTIME to copy it beside the .vdd)")
  else()
    set_target_properties(kavren_interop_maker PROPERTIES IMPORTED_LOCATION "${KAVREN_INTEROP_RUNTIME_FILE}")
  endif()
else()
  # Linked by name, so that the .vdd needs the file name (found beside it
  # through its run path), not this path, also when the library has no soname.
  set_target_properties(kavren_interop_maker PROPERTIES IMPORTED_LOCATION "${KAVREN_INTEROP_LIBRARY}"
                                                  IMPORTED_NO_SONAME TRUE)
  if(KAVREN_INTEROP_RUNTIME STREQUAL "")
    set(KAVREN_INTEROP_RUNTIME_FILE "${KAVREN_INTEROP_LIBRARY}")
  else()
    set(KAVREN_INTEROP_RUNTIME_FILE "${KAVREN_INTEROP_RUNTIME}")
  endif()
endif()
target_link_libraries(kavren_interop INTERFACE kavren_interop_maker)
message(STATUS "Interop library: ${KAVREN_INTEROP_LIBRARY} (at run time: ${KAVREN_INTEROP_RUNTIME_FILE})")
