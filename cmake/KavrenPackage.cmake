# What a lab installs: the .vdd, its PDB where the compiler makes one, and
# the install note; nothing of the stand-ins, the tests or the tools, and not
# the maker's interop library. CPack's `package` target zips it as
# KavrenQuiven-<version>-<platform>.zip.
configure_file(${PROJECT_SOURCE_DIR}/docs/INSTALL.txt.in ${KAVREN_GENERATED_DIR}/INSTALL.txt @ONLY)

# Files, not install(TARGETS): that would also install the .vdd's import library.
install(FILES $<TARGET_FILE:KavrenQuiven> DESTINATION . COMPONENT plugin)
if(MSVC)
  install(FILES $<TARGET_PDB_FILE:KavrenQuiven> DESTINATION . COMPONENT plugin OPTIONAL)
endif()
install(FILES ${KAVREN_GENERATED_DIR}/INSTALL.txt DESTINATION . COMPONENT plugin)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(platform windows-x64)
  else()
    set(platform windows-x86)
  endif()
  if(MINGW)
    string(APPEND platform -mingw)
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
