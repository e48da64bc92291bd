# Installs the build into a staging prefix, builds the example application against the
# installed package, and runs it over the installed simulator: once where the loader finds no
# simulator (none on its search path, nor one that the machine has installed), once through its
# own test, which the package's sramapp_use_simulator points at the simulator, and once by hand
# with an image file that sramctl then reads. Then the crash-consistency example's tests, which
# the package's sramapp_add_crash_test adds, and the qmake example, through the installed qmake
# modules, when qmake is at hand and the build is not a cross build.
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

# Where the loader cannot find the simulator, the store cannot reach XRAM: its result is 1, a
# device call failed, and no more hint. None on LD_LIBRARY_PATH, nor one that the machine has
# installed, which no_installed_quorapi.sh hides, or says that it cannot.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
                        ${SOURCE_DIR}/tests/support/no_installed_quorapi.sh
                        ${WORK_DIR}/example/hello_store
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(output MATCHES "no_installed_quorapi.sh: ([^\n]*)")
  message(STATUS "not run without the simulator: ${CMAKE_MATCH_1}")
elseif(status EQUAL 0 OR NOT output MATCHES "a device call failed")
  message(FATAL_ERROR "without the simulator on the search path: status ${status}, ${output}")
endif()
# The package's sramapp_use_simulator lets the example's own test find it.
step(${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/example --output-on-failure)
if(NOT step_output MATCHES "100% tests passed")
  message(FATAL_ERROR "the example's test: ${step_output}")
endif()

# Twice: the second run reads the record that the first one committed.
foreach(run 1 2)
  step(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} QUORSIM_IMAGE=${WORK_DIR}/xram.img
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

# The crash-consistency example: its tests, which the package's sramapp_add_crash_test adds, run
# the installed sramctl crashtest over its programs. The version in one commit passes every cut;
# the one in two commits is expected to fail at exactly the cuts between its commits, which its
# test names.
step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/crash_consistency -B ${WORK_DIR}/crash -G Ninja
     -DCMAKE_PREFIX_PATH=${prefix} ${toolchain_option})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/crash)
step(${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/crash --output-on-failure)
if(NOT step_output MATCHES "100% tests passed, 0 tests failed out of 2")
  message(FATAL_ERROR "the crash-consistency example's tests: ${step_output}")
endif()
# Without EXPECT_FAIL a failing cut fails the test, and with EXPECT_FAIL and points other than
# the failing ones the test fails too, naming both: the same two-commit scenario and check, the
# example's programs as imported ones; the first from a copy of an image made here (IMAGE). And
# a check with arguments: the installed sramctl's check of the store, which the fixed ledger
# passes at every cut (sramctl alone, without them, is a usage error).
set(crash_plain ${WORK_DIR}/crash_plain)
set(example ${SOURCE_DIR}/examples/crash_consistency)
file(MAKE_DIRECTORY ${crash_plain})
set(books_image ${crash_plain}/books.img)
step(${prefix}/bin/sramctl --image ${books_image} --store-id 5 format)
step(${prefix}/bin/sramctl --image ${books_image} --store-id 5 put 0 ${example}/ledger.txt)
step(${prefix}/bin/sramctl --image ${books_image} --store-id 5 put 1 ${example}/total.txt)
file(WRITE ${crash_plain}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(crash_plain CXX)
find_package(SramApp 1.0 REQUIRED)
foreach(program IN ITEMS add_entry add_entry_two_commits check_ledger)
  add_executable(\${program} IMPORTED)
  set_target_properties(\${program} PROPERTIES IMPORTED_LOCATION ${WORK_DIR}/crash/\${program})
endforeach()
add_executable(sramctl IMPORTED)
set_target_properties(sramctl PROPERTIES IMPORTED_LOCATION ${prefix}/bin/sramctl)
enable_testing()
sramapp_add_crash_test(NAME ledger_two_commits SCENARIO add_entry_two_commits ARGS -40 groceries
                       CHECK check_ledger STORE_ID 5 IMAGE ${books_image})
sramapp_add_crash_test(NAME other_points SCENARIO add_entry_two_commits ARGS -40 groceries
                       CHECK check_ledger STORE_ID 5 FILES 0 ${example}/ledger.txt
                       1 ${example}/total.txt EXPECT_FAIL w4 w6+2)
sramapp_add_crash_test(NAME store_check SCENARIO add_entry ARGS -40 groceries
                       CHECK sramctl CHECK_ARGS --store-id 5 check STORE_ID 5
                       IMAGE ${books_image})
")
step(${CMAKE_COMMAND} -S ${crash_plain} -B ${crash_plain}/build -G Ninja
     -DCMAKE_PREFIX_PATH=${prefix} ${toolchain_option})
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${crash_plain}/build --output-on-failure
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0 OR NOT output MATCHES "crashtest: 6 of 13 cuts failed[^#]*exit status 1"
   OR NOT output MATCHES "the cuts that fail are w3\\+2 w4 w4\\+1 w5 w5\\+538 w6; expected w4 w6\\+2"
   OR NOT output MATCHES "33% tests passed, 2 tests failed out of 3"
   OR NOT output MATCHES "store_check [.]+ +Passed")
  message(FATAL_ERROR "the crash tests without EXPECT_FAIL, with other points, and with the "
                      "check's arguments: ${output}")
endif()

find_program(QMAKE_EXECUTABLE qmake)
if(QMAKE_EXECUTABLE AND NOT TOOLCHAIN)
  file(MAKE_DIRECTORY ${WORK_DIR}/qmake)
  step(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/qmake ${CMAKE_COMMAND} -E env
       QMAKEPATH=${prefix}/${LIBDIR}/qt5 ${QMAKE_EXECUTABLE}
       ${SOURCE_DIR}/examples/hello_qmake/hello_qmake.pro)
  step(make -C ${WORK_DIR}/qmake)
  step(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR}
       QUORSIM_IMAGE=${WORK_DIR}/qmake.img ${WORK_DIR}/qmake/hello_qmake)
  if(NOT step_output STREQUAL "file 1 holds 17 bytes, 1 lines\n")
    message(FATAL_ERROR "the qmake example: ${step_output}")
  endif()
endif()
message(STATUS "the examples build against the installed package and run")
