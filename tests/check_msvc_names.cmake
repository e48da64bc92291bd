# Derives the names that sramapp.dll exports when Microsoft's compiler builds it, with clang's
# Microsoft ABI over the public headers (tests/msvc_names/exports.cpp), and compares them with
# the list in docs/windows.md, between its "msvc-names" markers.
execute_process(
  COMMAND ${CLANG} --target=i686-pc-windows-msvc -std=c++17 -ffreestanding -nostdinc++
          -isystem ${SOURCE_DIR}/tests/msvc_names/include ${INCLUDES}
          -S -emit-llvm -o - ${SOURCE_DIR}/tests/msvc_names/exports.cpp
  OUTPUT_VARIABLE ir ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang for i686-pc-windows-msvc failed:\n${errors}")
endif()
string(REPLACE "\n" ";" lines "${ir}")
set(derived "")
foreach(line IN LISTS lines)
  if(line MATCHES "dllexport" AND line MATCHES "@(\"[^\"]+\"|[A-Za-z_][A-Za-z_0-9]*)")
    string(REPLACE "\"" "" name "${CMAKE_MATCH_1}")
    list(APPEND derived "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES derived)
list(SORT derived)

file(READ ${SOURCE_DIR}/docs/windows.md doc)
string(REGEX MATCH "<!-- msvc-names -->\n```\n([^`]*)```" block "${doc}")
if(NOT block)
  message(FATAL_ERROR "docs/windows.md has no list between its msvc-names markers")
endif()
string(STRIP "${CMAKE_MATCH_1}" listed)
string(REPLACE "\n" ";" listed "${listed}")
list(SORT listed)

if(NOT derived STREQUAL listed)
  string(REPLACE ";" "\n  " derived_text "${derived}")
  message(FATAL_ERROR "docs/windows.md lists other names than clang derives:\n  ${derived_text}")
endif()
message(STATUS "docs/windows.md lists exactly the derived names")
