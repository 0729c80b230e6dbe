# Boost for the Microsoft-ABI build (clang-cl-msvc-abi.cmake): Debian's Boost
# headers, which the toolchain puts on the system include path, and the
# static libraries that build-msvc-abi-runtime.sh builds from Debian's Boost
# sources into KAVREN_MSVC_ABI_RUNTIME. With the runtime NONE (compiling
# only) the library targets carry no library.
#
# Defines Boost::headers (Boost::boost) and Boost::<library> for the built
# libraries; a component not built here is not found.

set(_kavren_boost_libraries thread chrono program_options)
# Header-only in this Boost, so always found.
set(_kavren_boost_header_only system)

include("${CMAKE_CURRENT_LIST_DIR}/BoostConfigVersion.cmake")
set(Boost_VERSION "${PACKAGE_VERSION}")
set(Boost_VERSION_STRING "${PACKAGE_VERSION}")
string(REPLACE "." ";" _kavren_parts "${PACKAGE_VERSION}")
list(GET _kavren_parts 0 Boost_VERSION_MAJOR)
list(GET _kavren_parts 1 Boost_VERSION_MINOR)
list(GET _kavren_parts 2 Boost_VERSION_PATCH)
set(Boost_INCLUDE_DIRS "")
set(Boost_LIBRARIES "")

if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  add_library(Boost::boost INTERFACE IMPORTED)
  set_target_properties(Boost::boost PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)
  add_library(Boost::diagnostic_definitions INTERFACE IMPORTED)
  add_library(Boost::disable_autolinking INTERFACE IMPORTED)
  set_target_properties(Boost::disable_autolinking PROPERTIES INTERFACE_COMPILE_DEFINITIONS BOOST_ALL_NO_LIB)
endif()

foreach(_kavren_component IN LISTS Boost_FIND_COMPONENTS)
  set(Boost_${_kavren_component}_FOUND FALSE)
  if(_kavren_component IN_LIST _kavren_boost_header_only)
    if(NOT TARGET Boost::${_kavren_component})
      add_library(Boost::${_kavren_component} INTERFACE IMPORTED)
      set_target_properties(Boost::${_kavren_component} PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)
    endif()
    set(Boost_${_kavren_component}_FOUND TRUE)
  elseif(_kavren_component IN_LIST _kavren_boost_libraries)
    set(_kavren_file "${KAVREN_MSVC_ABI_RUNTIME}/lib/boost_${_kavren_component}.lib")
    if(NOT TARGET Boost::${_kavren_component})
      if(KAVREN_MSVC_ABI_RUNTIME STREQUAL "NONE")
        add_library(Boost::${_kavren_component} INTERFACE IMPORTED)
      elseif(EXISTS "${_kavren_file}")
        add_library(Boost::${_kavren_component} STATIC IMPORTED)
        set_target_properties(Boost::${_kavren_component} PROPERTIES IMPORTED_LOCATION "${_kavren_file}")
      endif()
      if(TARGET Boost::${_kavren_component})
        set_target_properties(Boost::${_kavren_component} PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)
      endif()
    endif()
    if(TARGET Boost::${_kavren_component})
      set(Boost_${_kavren_component}_FOUND TRUE)
      list(APPEND Boost_LIBRARIES Boost::${_kavren_component})
    endif()
  endif()
  if(NOT Boost_${_kavren_component}_FOUND AND Boost_FIND_REQUIRED_${_kavren_component})
    set(Boost_FOUND FALSE)
    set(Boost_NOT_FOUND_MESSAGE
        "Boost.${_kavren_component} is not in the Microsoft-ABI runtime ${KAVREN_MSVC_ABI_RUNTIME}")
  endif()
endforeach()
# Boost.Thread's Windows code calls Boost.Chrono's clocks.
if(TARGET Boost::thread AND TARGET Boost::chrono)
  get_target_property(_kavren_links Boost::thread INTERFACE_LINK_LIBRARIES)
  if(NOT "Boost::chrono" IN_LIST _kavren_links)
    set_property(TARGET Boost::thread APPEND PROPERTY INTERFACE_LINK_LIBRARIES Boost::chrono)
  endif()
endif()
