# Run at install time by sramapp_install_windows_runtime (cmake/WindowsRuntime.cmake), with
#   SRAMAPP_RUNTIME_BINARIES     the project's built files whose imports are followed
#   SRAMAPP_RUNTIME_KNOWN        DLL files to ship when imported (Qt Core)
#   SRAMAPP_RUNTIME_COMPILER     the cross compiler, asked for its run-time DLLs
#   SRAMAPP_RUNTIME_OBJDUMP      objdump for the target
#   SRAMAPP_RUNTIME_DESTINATION  the folder, relative to the install prefix
#   SRAMAPP_RUNTIME_STRIP        strip for the target, used when the install strips (--strip,
#                                CPack's CPACK_STRIP_FILES) as it does for the project's files
# Windows DLL names are compared without regard to case.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/dll_imports.cmake)
set(own "")
foreach(file IN LISTS SRAMAPP_RUNTIME_BINARIES)
  get_filename_component(name "${file}" NAME)
  string(TOLOWER "${name}" name)
  list(APPEND own "${name}")
endforeach()

# The file that provides the DLL `name` (lower case), or "" when Windows is to provide it.
function(provider name result)
  foreach(file IN LISTS SRAMAPP_RUNTIME_KNOWN)
    get_filename_component(known "${file}" NAME)
    string(TOLOWER "${known}" known)
    if(known STREQUAL name)
      set(${result} "${file}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  execute_process(COMMAND "${SRAMAPP_RUNTIME_COMPILER}" -print-file-name=${name}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
    set(${result} "${found}" PARENT_SCOPE)
  else()
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()

set(pending ${SRAMAPP_RUNTIME_BINARIES})
set(seen ${own} quorapi.dll)
set(shipped "")
set(left_to_windows "")
while(pending)
  list(POP_FRONT pending file)
  dll_imports("${SRAMAPP_RUNTIME_OBJDUMP}" "${file}" imports)
  foreach(name IN LISTS imports)
    if(name IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${name}")
    provider(${name} found)
    if(found)
      list(APPEND shipped "${found}")
      list(APPEND pending "${found}")
    else()
      list(APPEND left_to_windows "${name}")
    endif()
  endforeach()
endwhile()

set(destination "${CMAKE_INSTALL_PREFIX}/${SRAMAPP_RUNTIME_DESTINATION}")
file(INSTALL DESTINATION "${destination}" TYPE SHARED_LIBRARY FILES ${shipped})
if(CMAKE_INSTALL_DO_STRIP)
  foreach(file IN LISTS shipped)
    get_filename_component(name "${file}" NAME)
    execute_process(COMMAND "${SRAMAPP_RUNTIME_STRIP}" "$ENV{DESTDIR}${destination}/${name}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip failed on ${name}")
    endif()
  endforeach()
endif()
list(SORT left_to_windows)
string(REPLACE ";" " " left_to_windows "${left_to_windows}")
message(STATUS "Left to Windows: ${left_to_windows}")
