# cmake -DEXPECT_STATUS=N -DEXPECT_OUTPUT=REGEX -P ExpectRun.cmake -- COMMAND [ARGS...]
# Runs the command and passes only when it exits with status N (or one of
# "N|M") and its output (stdout and stderr) matches REGEX. CTest's own PASS_REGULAR_EXPRESSION
# ignores the exit status, and FAIL_REGULAR_EXPRESSION passes a run that
# prints nothing; a verdict needs both the line and the status.
set(command)
set(collect OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(collect)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(collect ON)
  endif()
endforeach()
if(NOT command OR NOT DEFINED EXPECT_STATUS OR NOT DEFINED EXPECT_OUTPUT)
  message(FATAL_ERROR "usage: cmake -DEXPECT_STATUS=N -DEXPECT_OUTPUT=REGEX -P ExpectRun.cmake -- COMMAND [ARGS...]")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
set(problems)
if(NOT status MATCHES "^(${EXPECT_STATUS})$")
  list(APPEND problems "exit status ${status}, expected ${EXPECT_STATUS}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT_OUTPUT}")
  list(APPEND problems "no output matches \"${EXPECT_OUTPUT}\"")
endif()
if(problems)
  list(JOIN problems "; " text)
  message(FATAL_ERROR "${text}")
endif()
