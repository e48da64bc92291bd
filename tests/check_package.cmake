# Installs the build into a staging prefix, builds the example application against the
# installed package, and runs it over the installed simulator.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(toolchain_option "")
if(TOOLCHAIN)
  set(toolchain_option -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/hello_store -B ${WORK_DIR}/example -G Ninja
     -DCMAKE_PREFIX_PATH=${prefix} ${toolchain_option})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
# Twice: the second run reads the record that the first one committed.
foreach(run 1 2)
  step(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib QUORSIM_IMAGE=${WORK_DIR}/xram.img
       ${WORK_DIR}/example/hello_store)
  if(NOT step_output MATCHES "file 0 holds \"hello, persistent world\" \\(run ${run}\\)")
    message(FATAL_ERROR "unexpected output: ${step_output}")
  endif()
endforeach()
# The installed tool reads what the application committed: the greeting as QDataStream writes a
# QString (its length in bytes, then UTF-16, both big-endian), then the run count.
step(${prefix}/bin/sramctl --image ${WORK_DIR}/xram.img --store-id 42 get 0 ${WORK_DIR}/record)
file(READ ${WORK_DIR}/record record HEX)
string(HEX "hello, persistent world" greeting)
string(REGEX REPLACE "(..)" "00\\1" greeting "${greeting}")
if(NOT record STREQUAL "0000002e${greeting}00000002")
  message(FATAL_ERROR "sramctl read: ${record}")
endif()
message(STATUS "the example builds against the installed package and runs")
