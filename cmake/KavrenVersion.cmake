# The one version, project(VERSION), into what carries it: the generated
# plugin/Version.h, the build's commit (refreshed at every build) and, on
# Windows, the .vdd's version resource (kavren_version_resource).
if(CMAKE_CXX_SIMULATE_ID)
  set(KAVREN_COMPILER_TEXT "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, ${CMAKE_CXX_SIMULATE_ID} ABI")
else()
  set(KAVREN_COMPILER_TEXT "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()
if(PROJECT_VERSION_TWEAK STREQUAL "")
  set(KAVREN_VERSION_TWEAK 0)
else()
  set(KAVREN_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
endif()

set(KAVREN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/plugin/Version.h.in ${KAVREN_GENERATED_DIR}/plugin/Version.h @ONLY)

# The install note names the commit too: KavrenPackage.cmake configures its
# template, this fills the commit in at every build.
add_custom_target(kavren_build_commit
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${KAVREN_GENERATED_DIR}/plugin/BuildCommit.h
          -DNOTE_IN=${KAVREN_GENERATED_DIR}/INSTALL.txt.in -DNOTE_OUT=${KAVREN_GENERATED_DIR}/INSTALL.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/BuildCommit.cmake
  BYPRODUCTS ${KAVREN_GENERATED_DIR}/plugin/BuildCommit.h ${KAVREN_GENERATED_DIR}/INSTALL.txt
  COMMENT "Naming the build's commit"
  VERBATIM)

if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/plugin/Version.rc.in ${KAVREN_GENERATED_DIR}/plugin/Version.rc @ONLY)
  set(KAVREN_VERSION_RESOURCE ${KAVREN_GENERATED_DIR}/plugin/Version.rc)
else()
  set(KAVREN_VERSION_RESOURCE "")
endif()
