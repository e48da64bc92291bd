# The Linux release archives as a user gets them (make test-dist, after make dist):
#   - DIST_DIR holds exactly the archives that docs/release.md lists, and nothing else, each with
#     exactly the files listed there, no header outside include/SramApp/; the Debian packages
#     depend on what they need, lintian finds neither an error nor a warning in any of them, and
#     none of their programs or libraries carries a run path;
#   - the .tar.gz, unpacked into an empty folder and run from there with nothing on the loader's
#     search path: sramctl --version names the project's version, as the package's version
#     file does; sramctl in image mode writes a store over the archive's simulator; sramctl
#     --device lists that store on a stand-in board library, and says that the board library
#     was not found where there is none;
#   - the example applications, the CMake ones and the qmake one, built against the unpacked
#     .tar.gz and against the .deb packages unpacked together, run over the simulator of each,
#     the crash-consistency example through the package's sramctl crashtest.
# usage: cmake -DSOURCE_DIR=... -DDIST_DIR=... -DWORK_DIR=... -P check_linux.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
project_version(version)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# library_folder(<prefix> <result>): the folder of the prefix that holds libsramapp.so.1, the
# multiarch one (lib/<triplet>).
function(library_folder prefix result)
  file(GLOB_RECURSE found ${prefix}/lib/libsramapp.so.1)
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "not one libsramapp.so.1 under ${prefix}/lib: ${found}")
  endif()
  get_filename_component(folder ${found} DIRECTORY)
  set(${result} ${folder} PARENT_SCOPE)
endfunction()

# use_package(<name> <prefix> <sramctl command>...): the example applications built against the
# package unpacked at the prefix. The CMake one: its own test, which sramapp_use_simulator points
# at the package's simulator, and a run by hand over an image that the package's sramctl then
# reads; the crash-consistency example's crash tests. The qmake one, which finds the package's qmake modules through QMAKEPATH: two runs over
# an image, each adding a line to file 1, which sramctl then reads back; and its program once
# more, built with pkg-config's flags.
function(use_package name prefix)
  set(sramctl ${ARGN})
  library_folder(${prefix} libdir)
  set(work ${WORK_DIR}/${name})
  check_cmake_package(${libdir}/cmake/SramApp ${work} -DCMAKE_PREFIX_PATH=${prefix})
  step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/hello_store -B ${work}/example -G Ninja
       -DCMAKE_PREFIX_PATH=${prefix})
  step(${CMAKE_COMMAND} --build ${work}/example)
  step(${clean_env} ${CMAKE_CTEST_COMMAND} --test-dir ${work}/example --output-on-failure)
  expect("${step_output}" "100% tests passed" "${name}: the example's test")
  # The crash-consistency example's tests run the package's sramctl crashtest, which
  # sramapp_add_crash_test finds beside the package.
  step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/crash_consistency -B ${work}/crash -G Ninja
       -DCMAKE_PREFIX_PATH=${prefix})
  step(${CMAKE_COMMAND} --build ${work}/crash)
  step(${clean_env} ${CMAKE_CTEST_COMMAND} --test-dir ${work}/crash --output-on-failure)
  expect("${step_output}" "100% tests passed, 0 tests failed out of 2"
         "${name}: the crash-consistency example's tests")
  step(${clean_env} LD_LIBRARY_PATH=${libdir} QUORSIM_IMAGE=${work}/example.img
       ${work}/example/hello_store)
  expect("${step_output}" "file 0 holds \"hello, persistent world\" \\(run 1\\)"
         "${name}: the example")
  step(${sramctl} --image ${work}/example.img --store-id 42 ls --json)
  expect_example_record("${step_output}" ${name})

  file(MAKE_DIRECTORY ${work}/qmake)
  step(${CMAKE_COMMAND} -E chdir ${work}/qmake ${CMAKE_COMMAND} -E env QMAKEPATH=${libdir}/qt5
       qmake ${SOURCE_DIR}/examples/hello_qmake/hello_qmake.pro)
  step(make -C ${work}/qmake -j4)
  set(line "built with qmake\n")
  string(LENGTH "${line}" length)
  foreach(run 1 2)
    step(${clean_env} LD_LIBRARY_PATH=${libdir} QUORSIM_IMAGE=${work}/qmake.img
         ${work}/qmake/hello_qmake)
    math(EXPR bytes "${run} * ${length}")
    expect("${step_output}" "^file 1 holds ${bytes} bytes, ${run} lines\n$"
           "${name}: the qmake example, run ${run}")
  endforeach()
  step(${sramctl} --image ${work}/qmake.img --store-id 43 get 1 ${work}/qmake.txt)
  file(READ ${work}/qmake.txt text)
  if(NOT text STREQUAL "${line}${line}")
    message(FATAL_ERROR "${name}: file 1 of the qmake example's image holds '${text}'")
  endif()

  # The same program built by hand with pkg-config's flags (Qt asks for position-independent
  # code), over an image of its own. The .tar.gz's .pc files name their folders relative to
  # themselves; a package's name /usr, as Debian's do, and so the system's own folders, which
  # pkg-config leaves out, and here they are taken to where the packages are unpacked.
  step(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
       pkg-config --cflags --libs sramapp_files)
  if(name STREQUAL "debs")
    expect("${step_output}" "-I/usr/include/SramApp .*-lsramapp_files -lsramapp( |\n|$)"
           "${name}: pkg-config's flags")
    if(step_output MATCHES "-L")
      message(FATAL_ERROR "${name}: pkg-config names a library folder: ${step_output}")
    endif()
    string(REPLACE "-I/usr/include/SramApp" "-I${prefix}/include/SramApp" step_output
           "${step_output} -L${libdir}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${step_output}")
  step(c++ -std=c++17 -fPIC ${SOURCE_DIR}/examples/hello_qmake/main.cpp ${flags}
       -o ${work}/hello_pkgconfig)
  step(${clean_env} LD_LIBRARY_PATH=${libdir} QUORSIM_IMAGE=${work}/pkgconfig.img
       ${work}/hello_pkgconfig)
  expect("${step_output}" "^file 1 holds ${length} bytes, 1 lines\n$"
         "${name}: the example built with pkg-config")
  message(STATUS "${name}: the CMake examples (the crash-consistency one's crash tests "
                 "included) and the qmake example, and the example built with pkg-config, build "
                 "against it and run")
endfunction()

# The archives and their file lists.
dist_archives("*" "\\.(tar\\.gz|deb)$" archives)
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
  only_own_include_folder(${archive} "${files}")
endforeach()
set(tarball sramapp-${version}-Linux.tar.gz)
if(NOT tarball IN_LIST archives)
  message(FATAL_ERROR "no ${tarball} among ${archives}")
endif()

# The libraries' packages depend on Qt Core (found by dpkg-shlibdeps); the others on the
# libraries' packages of the same version; the simulator on the C and C++ run time alone, and it
# enhances the store's library.
set(exactly "\\(= ${version}\\)")
foreach(package_depends IN ITEMS
    "libsramapp1|libqt5core5a"
    "libsramapp-files1|libqt5core5a.*libsramapp1 ${exactly}|libsramapp1 ${exactly}.*libqt5core5a"
    "libsramapp-dev|libsramapp1 ${exactly}, libsramapp-files1 ${exactly}, qtbase5-dev"
    "sramctl|libsramapp1 ${exactly}, libsramapp-files1 ${exactly}"
    "sramapp-simulator|libc6")
  string(REPLACE "|" ";" package_depends "${package_depends}")
  list(POP_FRONT package_depends package)
  list(JOIN package_depends "|" depends)
  step(dpkg-deb -f ${DIST_DIR}/${package}_${version}_amd64.deb Depends)
  expect("${step_output}" "${depends}" "${package} Depends")
endforeach()
step(dpkg-deb -f ${DIST_DIR}/sramapp-simulator_${version}_amd64.deb Enhances)
expect("${step_output}" "^libsramapp1\n$" "sramapp-simulator Enhances")

# lintian, at its default level, on every package: no error, no warning. Overrides are in the
# packages (cmake/debian/*.lintian-overrides), each with its reason.
set(debs ${archives})
list(FILTER debs INCLUDE REGEX "\\.deb$")
list(TRANSFORM debs PREPEND ${DIST_DIR}/)
execute_process(COMMAND lintian --fail-on error,warning ${debs} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE lintian_log)
message(STATUS "lintian: ${output}")
if(NOT status EQUAL 0 OR output MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian (${status}):\n${output}${lintian_log}")
endif()

# The packages unpacked together, as installing them all puts them; no ELF file of theirs has a
# run path: under /usr the loader finds the libraries in its own folders.
set(deb_root ${WORK_DIR}/debs)
foreach(deb IN LISTS debs)
  step(dpkg-deb -x ${deb} ${deb_root})
endforeach()
file(GLOB_RECURSE deb_binaries ${deb_root}/usr/bin/* ${deb_root}/usr/lib/*.so*)
foreach(binary IN LISTS deb_binaries)
  if(NOT IS_SYMLINK ${binary})
    step(readelf -d ${binary})
    if(step_output MATCHES "R(UN)?PATH")
      message(FATAL_ERROR "${binary} carries a run path:\n${step_output}")
    endif()
    # Hardened as a distribution's own: bound at once, relocations read-only after start-up.
    if(NOT step_output MATCHES "BIND_NOW")
      message(FATAL_ERROR "${binary} is not bound at once (-z now):\n${step_output}")
    endif()
    step(readelf -l ${binary})
    if(NOT step_output MATCHES "GNU_RELRO")
      message(FATAL_ERROR "${binary} has no read-only relocations (-z relro)")
    endif()
  endif()
endforeach()
# ... and the C library's checked functions where they apply, as lintian judges it.
execute_process(COMMAND lintian --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro
                        ${debs}
                OUTPUT_VARIABLE output ERROR_VARIABLE lintian_log)
if(output MATCHES "hardening-")
  message(FATAL_ERROR "lintian finds binaries without hardening:\n${output}")
endif()

# The .tar.gz in a fresh folder. Every program runs without LD_LIBRARY_PATH, unless a step sets
# it, and without the simulator's settings. Its TMPDIR is its own, so that nothing it makes
# lands in the machine's; the owner marks of the stand-in board are the marks of its own XRAM
# file, which no other process of the machine (a test suite run beside this one) uses.
set(unpacked ${WORK_DIR}/unpacked)
unpack(${DIST_DIR}/${tarball} ${unpacked})
set(root ${unpacked}/sramapp-${version}-Linux)
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
set(clean_env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=QUORSIM_IMAGE
              --unset=SRAMCTL_IMAGE --unset=SRAMCTL_SIMULATOR --unset=BOARD_XRAM
              TMPDIR=${WORK_DIR}/tmp)
set(sramctl ${root}/bin/sramctl)
library_folder(${root} libdir)

step(${clean_env} ${sramctl} --version)
expect("${step_output}" "^sramctl ${version}\n$" "sramctl --version")
file(READ ${libdir}/cmake/SramApp/SramAppConfigVersion.cmake version_file)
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

# Without any QuorApi, none that the machine has installed either (no_installed_quorapi.sh):
# the board library was not found, in words, and a failure.
execute_process(COMMAND ${clean_env} ${SOURCE_DIR}/tests/support/no_installed_quorapi.sh
                        ${sramctl} --device --store-id 7 ls
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(output MATCHES "no_installed_quorapi.sh: ([^\n]*)")
  message(STATUS "sramctl --device without QuorApi not run: ${CMAKE_MATCH_1}")
elseif(status EQUAL 0 OR NOT output MATCHES "board library.*not found")
  message(FATAL_ERROR "sramctl --device ls without QuorApi: status ${status}, ${output}")
endif()

# The example applications against the unpacked .tar.gz, and then against the unpacked .deb
# packages.
use_package(tarball ${root} ${clean_env} ${sramctl})
library_folder(${deb_root}/usr deb_libdir)
use_package(debs ${deb_root}/usr ${clean_env} LD_LIBRARY_PATH=${deb_libdir}
            ${deb_root}/usr/bin/sramctl)
message(STATUS "the Linux archives hold what docs/release.md lists, and work as unpacked")
