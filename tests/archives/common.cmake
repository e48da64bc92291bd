# What the archive tests (check_linux.cmake, check_win32.cmake) share: running a step, the
# project's version, an archive's file list against the one that docs/release.md gives, and what
# sramctl --device shows of the stand-in board.
cmake_policy(VERSION 3.25)

# step(COMMAND...): runs a command that must succeed; its output is left in step_output.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

# expect(<output> <regex> <what>): the output of the last step matches.
function(expect output regex what)
  if(NOT output MATCHES "${regex}")
    message(FATAL_ERROR "${what}: expected to match '${regex}', got:\n${output}")
  endif()
endfunction()

# The one version, as the top CMakeLists.txt sets it.
function(project_version result)
  file(STRINGS ${SOURCE_DIR}/CMakeLists.txt line REGEX "^project\\(SramApp VERSION ")
  if(NOT line MATCHES "VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
    message(FATAL_ERROR "no project version in CMakeLists.txt")
  endif()
  set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# documented_files(<archive> <result>): the list that docs/release.md gives for the archive
# (file name), from the block after its marker "<!-- files: ARCHIVE -->".
function(documented_files archive result)
  file(READ ${SOURCE_DIR}/docs/release.md doc)
  string(REPLACE "." "\\." marker "<!-- files: ${archive} -->")
  string(REGEX MATCH "${marker}\n```\n([^`]*)```" block "${doc}")
  if(NOT block)
    message(FATAL_ERROR "docs/release.md gives no file list for ${archive}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" listed)
  string(REPLACE "\n" ";" listed "${listed}")
  list(SORT listed)
  set(${result} "${listed}" PARENT_SCOPE)
endfunction()

# documented_archives(<regex> <result>): the archives that docs/release.md lists files for, of
# those whose names match.
function(documented_archives regex result)
  file(READ ${SOURCE_DIR}/docs/release.md doc)
  string(REGEX MATCHALL "<!-- files: [^ ]+ -->" markers "${doc}")
  set(names "")
  foreach(marker IN LISTS markers)
    string(REGEX REPLACE "<!-- files: ([^ ]+) -->" "\\1" name "${marker}")
    if(name MATCHES "${regex}")
      list(APPEND names ${name})
    endif()
  endforeach()
  list(SORT names)
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# same_files(<archive> <found>): the files found in the archive are the documented ones.
function(same_files archive found)
  documented_files(${archive} listed)
  list(SORT found)
  if(NOT found STREQUAL listed)
    set(missing ${listed})
    list(REMOVE_ITEM missing ${found})
    set(extra ${found})
    list(REMOVE_ITEM extra ${listed})
    foreach(part missing extra)
      if(NOT ${part})
        set(${part} "(none)")
      endif()
      string(REPLACE ";" "\n  " ${part} "${${part}}")
    endforeach()
    message(FATAL_ERROR "${archive} differs from the list in docs/release.md\n"
                        "listed, not in the archive:\n  ${missing}\n"
                        "in the archive, not listed:\n  ${extra}")
  endif()
  list(LENGTH found count)
  message(STATUS "${archive}: the ${count} files that docs/release.md lists")
endfunction()

# only_own_include_folder(<archive> <files>): every header of the archive is in the project's own
# include folder, include/SramApp/ (usr/include/SramApp/ in a Debian package).
function(only_own_include_folder archive files)
  foreach(file IN LISTS files)
    if(file MATCHES "^(usr/)?include/" AND NOT file MATCHES "^(usr/)?include/SramApp/")
      message(FATAL_ERROR "${archive}: ${file} is outside include/SramApp/")
    endif()
  endforeach()
endfunction()

# archive_files(<archive path> <top folder> <result>): the files and links in a .tar.gz or .zip,
# relative to its one top folder, which must be the archive's name without its extension.
function(archive_files path top result)
  step(${CMAKE_COMMAND} -E tar tf ${path})
  string(REPLACE "\n" ";" entries "${step_output}")
  set(files "")
  foreach(entry IN LISTS entries)
    if(entry STREQUAL "" OR entry MATCHES "/$")
      continue()
    endif()
    if(NOT entry MATCHES "^${top}/(.+)$")
      message(FATAL_ERROR "${path}: ${entry} is outside the top folder ${top}/")
    endif()
    list(APPEND files "${CMAKE_MATCH_1}")
  endforeach()
  set(${result} "${files}" PARENT_SCOPE)
endfunction()

# unpack(<archive path> <folder>): into a new, empty folder.
function(unpack path folder)
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  step(${CMAKE_COMMAND} -E chdir ${folder} ${CMAKE_COMMAND} -E tar xf ${path})
endfunction()

# The dist folder holds exactly the archives that docs/release.md lists (of those matching the
# pattern); gives their names.
function(dist_archives pattern regex result)
  file(GLOB built RELATIVE ${DIST_DIR} ${DIST_DIR}/${pattern})
  list(SORT built)
  documented_archives("${regex}" listed)
  if(NOT built STREQUAL listed)
    message(FATAL_ERROR "${DIST_DIR} holds '${built}'; docs/release.md lists '${listed}'")
  endif()
  set(${result} "${built}" PARENT_SCOPE)
endfunction()

# expect_board_listing(<ls-json> <length> <xram-before> <xram-after> <what>): `sramctl --device
# ls --json` over the stand-in board showed the one file of `length` bytes in file 3, and left
# the board's XRAM file as the image it was copied from.
function(expect_board_listing output length before after what)
  string(JSON size GET "${output}" data files 3 size)
  string(JSON used GET "${output}" data used_sectors)
  if(NOT size EQUAL length OR NOT used EQUAL 1)
    message(FATAL_ERROR "${what} on the board: ${output}")
  endif()
  file(SHA256 ${before} before_hash)
  file(SHA256 ${after} after_hash)
  if(NOT before_hash STREQUAL after_hash)
    message(FATAL_ERROR "${what} changed the board's XRAM")
  endif()
endfunction()

# expect_example_record(<ls-json> <what>): `sramctl ls --json` over the image that the CMake
# example ran on once shows its record in file 0: the greeting as QDataStream writes a QString
# (4 bytes of length, 2 per character), then the run count (4 bytes).
function(expect_example_record output what)
  string(JSON size GET "${output}" data files 0 size)
  string(LENGTH "hello, persistent world" characters)
  math(EXPR record "4 + 2 * ${characters} + 4")
  if(NOT size EQUAL record)
    message(FATAL_ERROR "${what}: file 0 of the example's image holds ${size} bytes, not ${record}")
  endif()
endfunction()

# check_cmake_package(<cmake folder of the package> <work folder> <configure options>...): what
# the CMake package gives beside its targets. The include folder reaches consumers outside the
# file sets too, which CMake before 3.23 skips; and an unknown component is named.
function(check_cmake_package package_dir work)
  file(READ ${package_dir}/SramAppTargets.cmake targets)
  string(REGEX REPLACE "if\\(NOT CMAKE_VERSION VERSION_LESS \"3\\.23\\.0\"\\)[^\n]*\n([^e]|e[^n]|en[^d])*endif\\(\\)"
         "" outside_file_sets "${targets}")
  if(NOT outside_file_sets MATCHES "INTERFACE_INCLUDE_DIRECTORIES \"\\\${_IMPORT_PREFIX}/include/SramApp\"")
    message(FATAL_ERROR "the installed targets name no include folder outside their file sets:\n"
                        "${targets}")
  endif()
  file(MAKE_DIRECTORY ${work}/unknown_component)
  file(WRITE ${work}/unknown_component/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.16)\nproject(unknown_component CXX)\n"
       "find_package(SramApp REQUIRED COMPONENTS Files Foo)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${work}/unknown_component
                          -B ${work}/unknown_component/build ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0 OR NOT output MATCHES "unknown component Foo")
    message(FATAL_ERROR "find_package(SramApp COMPONENTS Foo) (status ${status}) does not name "
                        "the unknown component:\n${output}")
  endif()
endfunction()
