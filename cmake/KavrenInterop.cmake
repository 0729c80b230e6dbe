# kavren_interop: the interop library the plug-in links against.
#
# By default the simulated sensor system of tools/simulator (KavrenAPI_Interop).
# Given KAVREN_INTEROP_LIBRARY, the sensor maker's own: on Windows its import
# library (KavrenAPI_Interop.lib; KavrenAPI_Interop.dll.a with MinGW), whose
# DLL is looked for beside it unless KAVREN_INTEROP_RUNTIME names it;
# elsewhere its shared library. The runtime file is copied beside the built
# .vdd, where the host simulator's load finds it; it is never installed or
# packaged: it is the maker's to ship.
set(KAVREN_INTEROP_LIBRARY "" CACHE FILEPATH
    "The sensor maker's interop library: import library on Windows, shared library elsewhere; empty for the simulated sensor system")
set(KAVREN_INTEROP_RUNTIME "" CACHE FILEPATH
    "The maker's KavrenAPI_Interop.dll, when it is not beside its import library")

if(KAVREN_INTEROP_LIBRARY STREQUAL "")
  add_library(kavren_interop INTERFACE)
  target_link_libraries(kavren_interop INTERFACE KavrenAPI_Interop)  # defined in tools/simulator
  set(KAVREN_INTEROP_RUNTIME_FILE "")
  return()
endif()

if(NOT EXISTS "${KAVREN_INTEROP_LIBRARY}")
  message(FATAL_ERROR "KAVREN_INTEROP_LIBRARY: no such file: ${KAVREN_INTEROP_LIBRARY}")
endif()
add_library(kavren_interop SHARED IMPORTED GLOBAL)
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
  set_target_properties(kavren_interop PROPERTIES IMPORTED_IMPLIB "${KAVREN_INTEROP_LIBRARY}")
  if(KAVREN_INTEROP_RUNTIME_FILE STREQUAL "")
    message(WARNING "No DLL found beside ${KAVREN_INTEROP_LIBRARY}: the plug-in builds, and loads only where Windows finds KavrenAPI_Interop.dll (set KAVREN_INTEROP_RUNTIME to copy it beside the .vdd)")
  else()
    set_target_properties(kavren_interop PROPERTIES IMPORTED_LOCATION "${KAVREN_INTEROP_RUNTIME_FILE}")
  endif()
else()
  # Linked by name, so that the .vdd needs the file name (found beside it
  # through its run path), not this path, also when the library has no soname.
  set_target_properties(kavren_interop PROPERTIES IMPORTED_LOCATION "${KAVREN_INTEROP_LIBRARY}"
                                                  IMPORTED_NO_SONAME TRUE)
  if(KAVREN_INTEROP_RUNTIME STREQUAL "")
    set(KAVREN_INTEROP_RUNTIME_FILE "${KAVREN_INTEROP_LIBRARY}")
  else()
    set(KAVREN_INTEROP_RUNTIME_FILE "${KAVREN_INTEROP_RUNTIME}")
  endif()
endif()
message(STATUS "Interop library: ${KAVREN_INTEROP_LIBRARY} (at run time: ${KAVREN_INTEROP_RUNTIME_FILE})")
