# sramapp_module_files(<library> DEPENDS <qmake module>... DESCRIPTION <text>)
#
# Installs, in the component development, what qmake and pkg-config need to build against the
# library:
#   <libdir>/qt5/mkspecs/modules/qt_lib_<library>.pri  a qmake module, as Qt's own and KDE's
#       (ECM's ecm_generate_pri_file) are: an application writes QT += <library>. qmake finds it
#       there when the prefix is Qt's (Debian: /usr); for a prefix elsewhere QMAKEPATH names
#       <prefix>/<libdir>/qt5.
#   <libdir>/pkgconfig/<library>.pc  for everyone else; Requires names Qt5Core and the modules
#       of DEPENDS beyond core.
# Both name their folders relative to where they are installed ($$PWD, ${pcfiledir}), so that an
# unpacked archive works wherever it lies; a Debian package, made by an install of the component
# alone, gets .pc files with its prefix instead (/usr), as Debian's own are.
set(sramapp_module_file_templates ${CMAKE_CURRENT_LIST_DIR})

function(sramapp_module_files library)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DESCRIPTION" "DEPENDS")
  set(pri_dir ${CMAKE_INSTALL_LIBDIR}/qt5/mkspecs/modules)
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH pri_to_libdir /${pri_dir} /${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH pri_to_includedir /${pri_dir} /${SRAMAPP_INCLUDE_DESTINATION})
  file(RELATIVE_PATH pri_to_bindir /${pri_dir} /${CMAKE_INSTALL_BINDIR})
  file(RELATIVE_PATH pc_to_prefix /${pc_dir} /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(module ${library})
  list(JOIN ARG_DEPENDS " " depends)
  set(requires Qt5Core)
  foreach(dependency IN LISTS ARG_DEPENDS)
    if(NOT dependency STREQUAL "core")
      list(APPEND requires ${dependency})
    endif()
  endforeach()
  list(JOIN requires " " requires)
  set(description "${ARG_DESCRIPTION}")
  set(generated ${PROJECT_BINARY_DIR}/module_files)
  configure_file(${sramapp_module_file_templates}/qt_lib.pri.in
    ${generated}/qt_lib_${library}.pri @ONLY)
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
  configure_file(${sramapp_module_file_templates}/library.pc.in ${generated}/${library}.pc @ONLY)
  # A package's own, with the prefix it is installed under, so that pkg-config sees the
  # system's folders as such.
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  configure_file(${sramapp_module_file_templates}/library.pc.in
    ${generated}/packaged/${library}.pc @ONLY)
  install(FILES ${generated}/qt_lib_${library}.pri DESTINATION ${pri_dir} COMPONENT development)
  if(WIN32)
    return()  # qmake only: pkg-config is not how Windows applications are built
  endif()
  install(FILES ${generated}/${library}.pc DESTINATION ${pc_dir} COMPONENT development)
  # Copied over the other at once: an install(FILES) would take it for up to date, made by the
  # same configure run in the same second.
  install(CODE "file(COPY_FILE \"${generated}/packaged/${library}.pc\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${pc_dir}/${library}.pc\")"
    COMPONENT development EXCLUDE_FROM_ALL)
endfunction()
