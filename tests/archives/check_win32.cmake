# The Windows release archive as a user gets it (make test-dist-win32, after make dist-win32):
#   - DIST_DIR holds exactly the .zip that docs/release.md lists, with exactly the files listed
#     there, and every DLL that a program or DLL in bin/ imports is in bin/ or is Windows' own
#     (in the system folder of a fresh Wine prefix);
#   - unpacked into an empty folder and run under Wine in a fresh prefix, with nothing on the
#     search path: sramctl.exe --version names the project's version; sramctl.exe in image mode
#     writes a store over the archive's simulator; sramctl.exe --device lists that store with a
#     stand-in board QuorApi.dll copied into bin/ as a board has it, and says that the board
#     library was not found where there is none;
#   - the example applications, built with mingw-w64 against the unpacked package (its CMake
#     package and import libraries), run over the archive's simulator, the crash-consistency
#     example through the archive's sramctl.exe crashtest.
# usage: cmake -DSOURCE_DIR=... -DDIST_DIR=... -DWORK_DIR=... [-DQT_WIN32_DIR=...]
#              -P check_win32.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
include(${SOURCE_DIR}/cmake/dll_imports.cmake)
project_version(version)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(toolchain ${SOURCE_DIR}/cmake/mingw-w64-i686.cmake)
set(qt_option "")
if(QT_WIN32_DIR)
  set(qt_option -DQT_WIN32_DIR=${QT_WIN32_DIR})
endif()

set(zip sramapp-${version}-win32.zip)
dist_archives("sramapp*.zip" "\\.zip$" archives)
if(NOT archives STREQUAL zip)
  message(FATAL_ERROR "${DIST_DIR} holds ${archives}, not ${zip}")
endif()
archive_files(${DIST_DIR}/${zip} sramapp-${version}-win32 files)
same_files(${zip} "${files}")
only_own_include_folder(${zip} "${files}")

set(unpacked ${WORK_DIR}/unpacked)
unpack(${DIST_DIR}/${zip} ${unpacked})
set(root ${unpacked}/sramapp-${version}-win32)

# A fresh Wine prefix; programs run headless in it with no search path beyond Windows' own,
# unless a step names one.
function(windows_path path result)
  string(REPLACE "/" "\\" path "Z:${path}")
  set(${result} "${path}" PARENT_SCOPE)
endfunction()
set(wine ${CMAKE_COMMAND} -E env --unset=WINEPATH --unset=WINEDLLPATH --unset=WINEDLLOVERRIDES
         --unset=QUORSIM_IMAGE --unset=SRAMCTL_IMAGE --unset=SRAMCTL_SIMULATOR
         --unset=BOARD_XRAM
         WINEPREFIX=${WORK_DIR}/wineprefix WINEARCH=win32 WINEDEBUG=-all DISPLAY=)
execute_process(COMMAND ${wine} wineboot --init OUTPUT_QUIET ERROR_QUIET)
step(${wine} wineserver --wait)
set(system32 ${WORK_DIR}/wineprefix/drive_c/windows/system32)
if(NOT EXISTS ${system32}/kernel32.dll)
  message(FATAL_ERROR "wineboot made no Wine prefix in ${WORK_DIR}/wineprefix")
endif()

# Every program and library of the project's own may be placed anywhere by the loader, and its
# data never runs (the Qt and compiler run-time DLLs beside them are as their makers built them).
file(GLOB own ${root}/bin/sramapp*.dll ${root}/bin/sramctl.exe ${root}/simulator/*.dll)
if(NOT own)
  message(FATAL_ERROR "no sramapp DLL, sramctl.exe or simulator DLL in ${root}")
endif()
foreach(binary IN LISTS own)
  step(i686-w64-mingw32-objdump -p ${binary})
  foreach(flag IN ITEMS DYNAMIC_BASE NX_COMPAT)
    if(NOT step_output MATCHES "DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*[ \t]+${flag}\n")
      message(FATAL_ERROR "${binary} lacks ${flag}")
    endif()
  endforeach()
endforeach()

# Every import of bin/ is in bin/ or in Windows' system folder.
file(GLOB shipped RELATIVE ${root}/bin ${root}/bin/*)
file(GLOB system RELATIVE ${system32} ${system32}/*.dll)
string(TOLOWER "${shipped}" shipped_names)
string(TOLOWER "${system}" system_names)
set(from_windows "")
foreach(binary IN LISTS shipped)
  dll_imports(i686-w64-mingw32-objdump ${root}/bin/${binary} imports)
  foreach(name IN LISTS imports)
    if(name IN_LIST shipped_names)
      continue()
    endif()
    if(NOT name IN_LIST system_names)
      message(FATAL_ERROR "bin/${binary} imports ${name}: not in bin/, and not Windows' own")
    endif()
    list(APPEND from_windows ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES from_windows)
list(SORT from_windows)
string(REPLACE ";" " " from_windows "${from_windows}")
message(STATUS "bin/ needs from Windows: ${from_windows}")

set(sramctl ${root}/bin/sramctl.exe)
step(${wine} wine ${sramctl} --version)
expect("${step_output}" "^sramctl ${version}\r?\n$" "sramctl.exe --version")

# A store written in image mode over the archive's simulator...
set(contents "written on the PC, read on the board\n")
file(WRITE ${WORK_DIR}/in.txt "${contents}")
string(LENGTH "${contents}" length)
windows_path(${WORK_DIR}/xram.img image)
windows_path(${WORK_DIR}/in.txt input)
step(${wine} wine ${sramctl} --image ${image} --store-id 7 format)
step(${wine} wine ${sramctl} --image ${image} --store-id 7 put 3 ${input})

# ... is the XRAM of a stand-in board, whose QuorApi.dll sits in bin/ beside sramctl.exe.
step(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/board -B ${WORK_DIR}/board -G Ninja
     -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=${toolchain} ${qt_option})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/board)
file(COPY_FILE ${WORK_DIR}/xram.img ${WORK_DIR}/board.xram)
file(COPY_FILE ${WORK_DIR}/board/QuorApi.dll ${root}/bin/QuorApi.dll)
windows_path(${WORK_DIR}/board.xram board_xram)
step(${wine} BOARD_XRAM=${board_xram} wine ${sramctl} --device --store-id 7 ls --json)
expect_board_listing("${step_output}" ${length} ${WORK_DIR}/xram.img ${WORK_DIR}/board.xram
                     "sramctl.exe --device ls")
file(REMOVE ${root}/bin/QuorApi.dll)

# Without any QuorApi.dll: the board library was not found, in words, and a failure.
execute_process(COMMAND ${wine} wine ${sramctl} --device --store-id 7 ls
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0 OR NOT output MATCHES "board library.*not found")
  message(FATAL_ERROR "sramctl.exe --device ls without QuorApi.dll: status ${status}, ${output}")
endif()

# The example application, built with mingw-w64 against the unpacked package. Its test, through
# sramapp_use_simulator, puts the folders of the package's imported sramapp and QuorApi on
# PATH: they must be bin/ and simulator/. It runs by hand with both folders on the search path,
# over an image that the archive's sramctl.exe then reads.
step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/hello_store -B ${WORK_DIR}/example -G Ninja
     -DCMAKE_TOOLCHAIN_FILE=${toolchain} ${qt_option}
     -DSramApp_DIR=${root}/lib/cmake/SramApp)
step(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
# Its own test, through the toolchain's emulator (Wine), with nothing set by hand but the Wine
# prefix: sramapp_use_simulator gives Wine its search path.
step(${wine} ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/example --output-on-failure)
expect("${step_output}" "100% tests passed" "the example's own test under Wine")
file(READ ${WORK_DIR}/example/CTestTestfile.cmake example_tests)
expect("${example_tests}" "path_list_prepend:${root}/bin[;\"]" "the package's sramapp")
expect("${example_tests}" "path_list_prepend:${root}/simulator[;\"]" "the package's QuorApi")
# The crash-consistency example, built the same way: its tests run the archive's sramctl.exe
# crashtest under Wine over the example's Windows programs.
step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/crash_consistency -B ${WORK_DIR}/crash -G Ninja
     -DCMAKE_TOOLCHAIN_FILE=${toolchain} ${qt_option} -DSramApp_DIR=${root}/lib/cmake/SramApp)
step(${CMAKE_COMMAND} --build ${WORK_DIR}/crash)
step(${wine} ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/crash --output-on-failure)
expect("${step_output}" "100% tests passed, 0 tests failed out of 2"
       "the crash-consistency example's tests under Wine")
windows_path(${root}/bin bin)
windows_path(${root}/simulator simulator)
windows_path(${WORK_DIR}/example.img example_image)
# (execute_process, not step: the search path holds a semicolon.)
execute_process(COMMAND ${wine} "WINEPATH=${bin};${simulator}" QUORSIM_IMAGE=${example_image}
                        wine ${WORK_DIR}/example/hello_store.exe
                RESULT_VARIABLE status OUTPUT_VARIABLE step_output ERROR_VARIABLE step_output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example over the archive's simulator (${status}): ${step_output}")
endif()
expect("${step_output}" "file 0 holds \"hello, persistent world\" \\(run 1\\)" "the example")
step(${wine} wine ${sramctl} --image ${example_image} --store-id 42 ls --json)
expect_example_record("${step_output}" "the Windows archive")

# The debug kit beside the release one: sramappd.dll and sramapp_filesd.dll export exactly the
# release DLLs' names.
foreach(dll IN ITEMS sramapp.dll sramappd.dll)
  step(${CMAKE_COMMAND} -DLISTER=i686-w64-mingw32-objdump -DWINDOWS=TRUE
       -DLIBRARY=${root}/bin/${dll} -DEXPECTED=${SOURCE_DIR}/tests/exported_symbols_mingw.txt
       -P ${SOURCE_DIR}/tests/check_exports.cmake)
endforeach()

# expect_loaded(<loaddll log> <what> <wanted DLL>... NOT <unwanted DLL>...): the program loaded
# the wanted DLLs, from bin/, and none of the unwanted ones.
function(expect_loaded log what)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "NOT")
  foreach(dll IN LISTS ARG_UNPARSED_ARGUMENTS)
    # Wine's loader log doubles each backslash of a path: L"Z:\\...\\bin\\sramappd.dll".
    if(NOT log MATCHES "Loaded L\"[^\"]*[\\\\]bin[\\\\]+${dll}\" at")
      message(FATAL_ERROR "${what} did not load bin/${dll}:\n${log}")
    endif()
  endforeach()
  foreach(dll IN LISTS ARG_NOT)
    if(log MATCHES "[\\\\]${dll}\" at")
      message(FATAL_ERROR "${what} loaded ${dll}, which it must not:\n${log}")
    endif()
  endforeach()
endfunction()

# run_example(<exe> <image> <what>): runs a Windows example under Wine over the archive's
# simulator, with the loader's log; its output in run_output, the log in run_log.
function(run_example exe image what)
  windows_path(${image} windows_image)
  execute_process(COMMAND ${wine} "WINEPATH=${bin};${simulator}" QUORSIM_IMAGE=${windows_image}
                          WINEDEBUG=+loaddll wine ${exe}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} (${status}): ${output}${log}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
  set(run_log "${log}" PARENT_SCOPE)
endfunction()

# The CMake example in Debug and in Release: a Debug application gets the d DLLs and the debug
# Qt Core, a Release one the others.
foreach(config IN ITEMS Debug Release)
  set(build ${WORK_DIR}/example-${config})
  step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/hello_store -B ${build} -G Ninja
       -DCMAKE_BUILD_TYPE=${config} -DCMAKE_TOOLCHAIN_FILE=${toolchain} ${qt_option}
       -DSramApp_DIR=${root}/lib/cmake/SramApp)
  step(${CMAKE_COMMAND} --build ${build})
  run_example(${build}/hello_store.exe ${WORK_DIR}/example-${config}.img "the ${config} example")
  expect("${run_output}" "file 0 holds \"hello, persistent world\" \\(run 1\\)"
         "the ${config} example")
  if(config STREQUAL "Debug")
    expect_loaded("${run_log}" "the Debug example" sramappd.dll sramapp_filesd.dll Qt5Cored.dll
                  NOT sramapp.dll sramapp_files.dll Qt5Core.dll)
  else()
    expect_loaded("${run_log}" "the Release example" sramapp.dll sramapp_files.dll Qt5Core.dll
                  NOT sramappd.dll sramapp_filesd.dll Qt5Cored.dll)
  endif()
endforeach()

# The qmake example with the kit's host qmake, QT += sramapp sramapp_files through QMAKEPATH,
# in debug and in release from one debug_and_release Makefile, as Qt's own MinGW kits build.
if(QT_WIN32_DIR)
  set(qmake_build ${WORK_DIR}/qmake)
  file(MAKE_DIRECTORY ${qmake_build})
  step(${CMAKE_COMMAND} -E chdir ${qmake_build} ${CMAKE_COMMAND} -E env QMAKEPATH=${root}/lib/qt5
       QMAKESPEC=win32-g++ ${QT_WIN32_DIR}/bin/qmake "CONFIG+=debug_and_release"
       ${SOURCE_DIR}/examples/hello_qmake/hello_qmake.pro)
  step(make -C ${qmake_build} debug release)
  foreach(config IN ITEMS debug release)
    run_example(${qmake_build}/${config}/hello_qmake.exe ${WORK_DIR}/qmake-${config}.img
                "the qmake example, ${config}")
    expect("${run_output}" "^file 1 holds 17 bytes, 1 lines\r?\n$"
           "the qmake example, ${config}")
    if(config STREQUAL "debug")
      expect_loaded("${run_log}" "the qmake example, debug" sramappd.dll sramapp_filesd.dll
                    Qt5Cored.dll NOT sramapp.dll sramapp_files.dll Qt5Core.dll)
    else()
      expect_loaded("${run_log}" "the qmake example, release" sramapp.dll sramapp_files.dll
                    Qt5Core.dll NOT sramappd.dll sramapp_filesd.dll Qt5Cored.dll)
    endif()
    windows_path(${WORK_DIR}/qmake-${config}.img qmake_image)
    step(${wine} wine ${sramctl} --image ${qmake_image} --store-id 43 get 1 -)
    expect("${step_output}" "^built with qmake\r?\n$" "the record of the qmake example, ${config}")
  endforeach()
endif()
step(${wine} wineserver --wait)
message(STATUS "the Windows archive holds what docs/release.md lists, and works as unpacked")
