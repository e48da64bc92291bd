# sramapp_manual_page(<program target> <what it does> DOCUMENT <doc.md> COMPONENT <component>)
#
# Builds the program's manual page from its own --help and --version with help2man, so that the
# page says what the program says, and the sections that --help leaves to the document from the
# document's own (manual_page.cmake), gzip'd as Debian installs manual pages, and installs it into
# man1/. The page, not gzip'd, stays in the build tree for its test. Where the program cannot run during the build (a cross build, a sanitizer build, whose
# runtime may add to the output) there is no page; without help2man (the Debian package
# help2man) neither, and configure warns.
function(sramapp_manual_page program what)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "COMPONENT;DOCUMENT" "")
  find_program(HELP2MAN_EXECUTABLE help2man)
  find_program(GZIP_EXECUTABLE gzip)
  if(CMAKE_CROSSCOMPILING OR SRAMAPP_SANITIZERS)
    return()
  endif()
  if(NOT HELP2MAN_EXECUTABLE OR NOT GZIP_EXECUTABLE)
    message(WARNING "no manual page for ${program}: it needs help2man and gzip (the Debian "
                    "packages help2man and gzip), and the package for the tool will lack it")
    return()
  endif()
  # The page's date is the release's, from the newest entry of the Debian changelog, so that the
  # same sources give the same page (help2man takes it from SOURCE_DATE_EPOCH).
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" released "${trailer}")
  execute_process(COMMAND date -d "${released}" +%s OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_status ERROR_QUIET)
  if(NOT date_status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "cmake/debian/changelog: no release date in '${trailer}'")
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
            ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN_EXECUTABLE} -DPROGRAM=$<TARGET_FILE:${program}>
            -DWHAT=${what} -DDOCUMENT=${ARG_DOCUMENT} -DPAGE=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${page}
    DEPENDS ${program} ${ARG_DOCUMENT} ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  add_custom_target(${program}_manual_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${ARG_COMPONENT})
endfunction()
