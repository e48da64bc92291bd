# sramapp_manual_page(<program target> <what it does> COMPONENT <component>)
#
# Builds the program's manual page from its own --help and --version with help2man, so that the
# page says what the program says, gzip'd as Debian installs manual pages, and installs it into
# man1/. Without help2man (the Debian package help2man), or where the program cannot run during
# the build (a cross build, a sanitizer build, whose runtime may add to the output), there is no
# page, and configure says so.
function(sramapp_manual_page program what)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "COMPONENT" "")
  find_program(HELP2MAN_EXECUTABLE help2man)
  find_program(GZIP_EXECUTABLE gzip)
  if(NOT HELP2MAN_EXECUTABLE OR NOT GZIP_EXECUTABLE OR CMAKE_CROSSCOMPILING OR SRAMAPP_SANITIZERS)
    message(STATUS "no manual page for ${program}: needs help2man and gzip, and a native build "
                   "without sanitizers")
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${HELP2MAN_EXECUTABLE} --no-info --section=1 --name=${what} --output=${page}
            $<TARGET_FILE:${program}>
    COMMAND ${GZIP_EXECUTABLE} -9nf ${page}
    DEPENDS ${program}
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  add_custom_target(${program}_manual_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${ARG_COMPONENT})
endfunction()
