# One test of sramapp_add_crash_test (SramAppConfig.cmake): makes the base image anew, runs
# sramctl crashtest over it, and judges the outcome. The settings file that the function
# generates gives SRAMCTL, EMULATOR, WORK_DIR, STORE_ID, IMAGE, FILES, POINTS, SCENARIO, ARGS,
# CHECK, CHECK_ARGS, OPTIONS, EXPECT_FAIL and EXPECTED_POINTS.
# usage: cmake -DSETTINGS=<file> -P SramAppCrashTest.cmake
cmake_minimum_required(VERSION 3.22)
include(${SETTINGS})

# A command line that crashtest splits again: a part with a space or a quote in double quotes,
# each double quote of its own tripled, as Qt splits a command line.
function(quoted_command result)
  set(line "")
  foreach(part IN LISTS ARGN)
    if(part MATCHES "[ \t\"]")
      string(REPLACE "\"" "\"\"\"" part "${part}")
      set(part "\"${part}\"")
    endif()
    string(APPEND line " ${part}")
  endforeach()
  string(STRIP "${line}" line)
  set(${result} "${line}" PARENT_SCOPE)
endfunction()

function(sramctl)
  execute_process(COMMAND ${EMULATOR} ${SRAMCTL} --image ${base} --store-id ${STORE_ID} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "sramctl ${ARGN} (exit status ${status}):\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(base ${WORK_DIR}/base.img)
if(IMAGE)
  file(COPY_FILE ${IMAGE} ${WORK_DIR}/base.img)
else()
  sramctl(format)
endif()
while(FILES)
  list(POP_FRONT FILES index file)
  sramctl(put ${index} ${file})
endwhile()
file(SHA256 ${WORK_DIR}/base.img base_before)

set(check_option "")
if(CHECK)
  quoted_command(check ${CHECK} ${CHECK_ARGS})
  set(check_option --check ${check})
endif()
execute_process(COMMAND ${EMULATOR} ${SRAMCTL} --image ${base} --store-id ${STORE_ID} crashtest
                        --points ${POINTS} ${check_option} ${OPTIONS} -- ${SCENARIO} ${ARGS}
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
message("${report}")

file(SHA256 ${WORK_DIR}/base.img base_after)
if(NOT base_after STREQUAL base_before)
  message(FATAL_ERROR "sramctl crashtest changed the base image ${WORK_DIR}/base.img")
endif()
if(NOT EXPECT_FAIL)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "sramctl crashtest: exit status ${status}")
  endif()
  return()
endif()

# Each failing cut is reported with the command that replays it, --only POINT.
string(REGEX MATCHALL "--only [^ \r\n]+" failing "${report}")
list(TRANSFORM failing REPLACE "^--only " "")
list(TRANSFORM failing REPLACE "^[\"']|[\"']$" "")
list(REMOVE_DUPLICATES failing)
if(NOT status EQUAL 1 OR NOT failing)
  message(FATAL_ERROR "expected failing cuts; sramctl crashtest gave exit status ${status} and "
                      "named no cut that fails")
endif()
if(EXPECTED_POINTS)
  set(expected ${EXPECTED_POINTS})
  list(SORT expected)
  list(SORT failing)
  if(NOT failing STREQUAL expected)
    string(REPLACE ";" " " failing "${failing}")
    string(REPLACE ";" " " expected "${expected}")
    message(FATAL_ERROR "the cuts that fail are ${failing}; expected ${expected}")
  endif()
endif()
