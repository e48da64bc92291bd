# The Linux release archives as a user gets them (make test-dist, after make dist):
#   - DIST_DIR holds exactly the archives that docs/release.md lists, each with exactly the files
#     listed there, and the Debian packages depend on what they need;
#   - the .tar.gz, unpacked into an empty folder and run from there with nothing on the loader's
#     search path: sramctl --version names the project's version, as the package's version
#     file does; sramctl in image mode writes a store over the archive's simulator; sramctl
#     --device lists that store on a stand-in board library, and says that the board library
#     was not found where there is none;
#   - the example application, built against the unpacked package, runs over its simulator.
# usage: cmake -DSOURCE_DIR=... -DDIST_DIR=... -DWORK_DIR=... -P check_linux.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
project_version(version)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The archives and their file lists.
dist_archives("sramapp*" "\\.(tar\\.gz|deb)$" archives)
foreach(archive IN LISTS archives)
  if(archive MATCHES "^(.+)\\.tar\\.gz$")
    archive_files(${DIST_DIR}/${archive} ${CMAKE_MATCH_1} files)
  else()
    step(dpkg-deb -c ${DIST_DIR}/${archive})
    string(REGEX MATCHALL "\\./[^\n]*" entries "${step_output}")
    set(files "")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\\./| -> .*$" "" entry "${entry}")
      if(NOT entry STREQUAL "" AND NOT entry MATCHES "/$")
        list(APPEND files "${entry}")
      endif()
    endforeach()
  endif()
  same_files(${archive} "${files}")
endforeach()
set(tarball sramapp-${version}-Linux.tar.gz)
if(NOT tarball IN_LIST archives)
  message(FATAL_ERROR "no ${tarball} among ${archives}")
endif()

# The library package depends on Qt Core (found by dpkg-shlibdeps); the simulator's on the
# library's package of the same version.
foreach(archive IN LISTS archives)
  if(archive MATCHES "^sramapp_.*\\.deb$")
    step(dpkg-deb -f ${DIST_DIR}/${archive} Depends)
    expect("${step_output}" "libqt5core5a" "${archive} Depends")
  elseif(archive MATCHES "^sramapp-simulator_.*\\.deb$")
    step(dpkg-deb -f ${DIST_DIR}/${archive} Depends)
    expect("${step_output}" "(^|, )sramapp \\(= ${version}\\)" "${archive} Depends")
  endif()
endforeach()

# The .tar.gz in a fresh folder. Every program runs without LD_LIBRARY_PATH, unless a step sets
# it, and without the simulator's settings.
set(unpacked ${WORK_DIR}/unpacked)
unpack(${DIST_DIR}/${tarball} ${unpacked})
set(root ${unpacked}/sramapp-${version}-Linux)
set(clean_env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=QUORSIM_IMAGE
              --unset=SRAMCTL_IMAGE --unset=SRAMCTL_SIMULATOR --unset=BOARD_XRAM)
set(sramctl ${root}/bin/sramctl)

step(${clean_env} ${sramctl} --version)
expect("${step_output}" "^sramctl ${version}\n$" "sramctl --version")
file(READ ${root}/lib/cmake/SramApp/SramAppConfigVersion.cmake version_file)
expect("${version_file}" "set\\(PACKAGE_VERSION \"${version}\"\\)" "the package's version file")

# A store written in image mode over the archive's simulator...
set(contents "written on the PC, read on the board\n")
file(WRITE ${WORK_DIR}/in.txt "${contents}")
string(LENGTH "${contents}" length)
step(${clean_env} ${sramctl} --image ${WORK_DIR}/xram.img --store-id 7 format)
step(${clean_env} ${sramctl} --image ${WORK_DIR}/xram.img --store-id 7 put 3 ${WORK_DIR}/in.txt)

# ... is the XRAM of a stand-in board, whose QuorApi the loader finds as an application's.
step(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/board -B ${WORK_DIR}/board -G Ninja
     -DCMAKE_BUILD_TYPE=Release)
step(${CMAKE_COMMAND} --build ${WORK_DIR}/board)
file(COPY_FILE ${WORK_DIR}/xram.img ${WORK_DIR}/board.xram)
step(${clean_env} LD_LIBRARY_PATH=${WORK_DIR}/board BOARD_XRAM=${WORK_DIR}/board.xram
     ${sramctl} --device --store-id 7 ls --json)
expect_board_listing("${step_output}" ${length} ${WORK_DIR}/xram.img ${WORK_DIR}/board.xram
                     "sramctl --device ls")

# Without any QuorApi: the board library was not found, in words, and a failure.
execute_process(COMMAND ${clean_env} ${sramctl} --device --store-id 7 ls
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0 OR NOT output MATCHES "board library.*not found")
  message(FATAL_ERROR "sramctl --device ls without QuorApi: status ${status}, ${output}")
endif()

# The example application against the unpacked package: its own test, which
# sramapp_use_simulator points at the archive's simulator, and a run by hand over an image that
# the archive's sramctl then reads.
step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/hello_store -B ${WORK_DIR}/example -G Ninja
     -DCMAKE_PREFIX_PATH=${root})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
step(${clean_env} ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/example --output-on-failure)
expect("${step_output}" "100% tests passed" "the example's test")
step(${clean_env} LD_LIBRARY_PATH=${root}/lib QUORSIM_IMAGE=${WORK_DIR}/example.img
     ${WORK_DIR}/example/hello_store)
expect("${step_output}" "file 0 holds \"hello, persistent world\" \\(run 1\\)" "the example")
step(${clean_env} ${sramctl} --image ${WORK_DIR}/example.img --store-id 42 ls --json)
string(JSON size GET "${step_output}" data files 0 size)
# The record: the greeting as QDataStream writes a QString (4 bytes of length, 2 per character),
# then the run count (4 bytes).
string(LENGTH "hello, persistent world" characters)
math(EXPR record "4 + 2 * ${characters} + 4")
if(NOT size EQUAL record)
  message(FATAL_ERROR "file 0 of the example's image holds ${size} bytes, not ${record}")
endif()
message(STATUS "the Linux archives hold what docs/release.md lists, and work as unpacked")
