# Writes OUTPUT, a header naming the commit the build was made from, at every
# build; the file changes only when the commit or the checkout's state does,
# so an unchanged tree rebuilds nothing. Outside a git checkout (a source
# archive) or without git, the commit is "unknown".
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> -P BuildCommit.cmake
# Given NOTE_IN and NOTE_OUT as well, it also writes NOTE_OUT from NOTE_IN
# with @KAVREN_BUILD_COMMIT@ replaced by the commit (the install note).
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND NOT head STREQUAL "")
    set(commit "${head}")
    # Tracked files changed since the commit: the binary is not that commit.
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND NOT changes STREQUAL "")
      string(APPEND commit "+changes")
    endif()
  endif()
endif()

set(text "// Generated at build time: the commit the build was made from.\n#pragma once\n#define KAVREN_BUILD_COMMIT \"${commit}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
else()
  set(previous "")
endif()
if(NOT previous STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()

if(DEFINED NOTE_IN AND DEFINED NOTE_OUT)
  set(KAVREN_BUILD_COMMIT "${commit}")
  configure_file("${NOTE_IN}" "${NOTE_OUT}" @ONLY)
endif()
