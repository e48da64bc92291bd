# One process formats an image, a second writes a file into it and commits, a third reads the
# file back: the simulator's image persists across processes. EMULATOR runs the tool where it
# is not native (Wine for the Windows build).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(image ${WORK_DIR}/xram.img)
set(contents "written by one process, read by another\n")
string(REPEAT "${contents}" 60 contents)
file(WRITE ${WORK_DIR}/in.txt "${contents}")

function(sramctl)
  execute_process(COMMAND ${EMULATOR} ${SRAMCTL} --image ${image} --store-id 3 ${ARGN}
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "sramctl ${ARGN} failed (${status}): ${output}")
  endif()
endfunction()

sramctl(format)
sramctl(put 5 in.txt)
sramctl(get 5 out.txt)
file(READ ${WORK_DIR}/out.txt back)
if(NOT back STREQUAL contents)
  message(FATAL_ERROR "the file read back differs from the one written")
endif()
file(SIZE ${image} size)
if(NOT size EQUAL 589824)
  message(FATAL_ERROR "the image holds ${size} bytes, not 589824")
endif()
message(STATUS "the image persists across processes")
