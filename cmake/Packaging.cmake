# The release archives, through CPack, from the install components of the top CMakeLists.txt
# (libsramapp, libsramapp_files, sramctl, development, simulator).
#
# Linux (make dist): sramapp-<version>-Linux.tar.gz, every component in one prefix, and one
# Debian package per component, named as Debian names them:
#   libsramapp1        libsramapp_files   libsramapp-files1    sramctl   sramctl
#   development        libsramapp-dev     simulator            sramapp-simulator
# (libsramapp1 from the component libsramapp). The .tar.gz is made by one install of the whole
# project; each .deb by an install of its component alone. What only a Debian package holds is
# installed for a component install only (EXCLUDE_FROM_ALL): its copyright and changelog, its
# lintian overrides, and the removal of the run paths, which an unpacked .tar.gz needs (sramctl
# in bin/ finds the libraries through it) and a package under /usr must not have. So the one
# build makes both.
# Windows (make dist-win32): sramapp-<version>-win32.zip with bin/, lib/, include/, simulator/
# and BOARD.txt, which says which folders go onto a board.
# The archives go into dist/ in the build folder, and nothing else does: CPack's own work is in
# cpack/ beside it. docs/release.md lists what each archive holds.
set(CPACK_PACKAGE_NAME sramapp)
set(CPACK_PACKAGE_VENDOR "sramapp developers")
set(CPACK_PACKAGE_CONTACT "sramapp maintainers <sramapp@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/cpack)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/dist)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # The debug kit: the libraries, their import libraries and CMake files, and the debug Qt Core
  # of a Debug build of the same sources (the debug-win32 preset), beside this build's.
  set(SRAMAPP_DEBUG_KIT "" CACHE PATH "A Debug build whose libraries the Windows archive holds too")
  if(SRAMAPP_DEBUG_KIT)
    set(CPACK_INSTALL_CMAKE_PROJECTS
      "${SRAMAPP_DEBUG_KIT};SramApp;libsramapp;/"
      "${SRAMAPP_DEBUG_KIT};SramApp;libsramapp_files;/"
      "${SRAMAPP_DEBUG_KIT};SramApp;development;/"
      "${PROJECT_BINARY_DIR};SramApp;ALL;/")
  endif()
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR TGZ DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for each package with a versioned library: a package built against it needs at
# least this version. (The simulator's library has no version, and so no shlibs.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(debian_version ${PROJECT_VERSION})
set(debian_dir ${PROJECT_SOURCE_DIR}/cmake/debian)

# The Debian changelog's newest entry is this version.
file(STRINGS ${debian_dir}/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^sramapp \\(${debian_version}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with '${newest}', not with an entry for "
                      "${debian_version}")
endif()
# Installed as Debian policy wants it: compressed with gzip -9n. The packages are native (their
# version has no Debian revision), so it is changelog.gz.
set(debian_changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${debian_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${debian_dir}/changelog ${debian_changelog}
  DEPENDS ${debian_dir}/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${debian_changelog})

# debian_package(<component> <package> SECTION <section> SUMMARY <line> DESCRIPTION <text>
#                [DEPENDS <relation>] [RECOMMENDS <relation>] [ENHANCES <relation>]
#                [BINARIES <target>...]
#                [LIBRARIES] [LINTIAN_OVERRIDES])
# The component's package: its name, section, description (the summary, then the text), its
# relations beyond what dpkg-shlibdeps finds; for LIBRARIES an ldconfig trigger, for
# LINTIAN_OVERRIDES cmake/debian/<package>.lintian-overrides. The component install adds its
# copyright and changelog and takes the run path out of BINARIES.
function(debian_package component package)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "LIBRARIES;LINTIAN_OVERRIDES"
    "SECTION;SUMMARY;DESCRIPTION;DEPENDS;RECOMMENDS;ENHANCES" "BINARIES")
  string(TOUPPER ${component} name)
  set(prefix CPACK_DEBIAN_${name})
  set(${prefix}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(${prefix}_PACKAGE_SECTION ${ARG_SECTION} PARENT_SCOPE)
  set(CPACK_COMPONENT_${name}_DESCRIPTION "${ARG_SUMMARY}\n${ARG_DESCRIPTION}" PARENT_SCOPE)
  if(ARG_DEPENDS)
    set(${prefix}_PACKAGE_DEPENDS "${ARG_DEPENDS}" PARENT_SCOPE)
  endif()
  if(ARG_RECOMMENDS)
    set(${prefix}_PACKAGE_RECOMMENDS "${ARG_RECOMMENDS}" PARENT_SCOPE)
  endif()
  if(ARG_ENHANCES)
    set(${prefix}_PACKAGE_ENHANCES "${ARG_ENHANCES}" PARENT_SCOPE)
  endif()
  set(control "")
  if(ARG_LIBRARIES)
    # The trigger that runs ldconfig once dpkg is done, as debhelper makes it. A postinst and
    # postrm of CPack's, which would call ldconfig themselves, are not wanted: naming a postinst
    # and a postrm that do not exist leaves them out, and the package has none.
    list(APPEND control ${debian_dir}/triggers ${PROJECT_BINARY_DIR}/debian/no/postinst
         ${PROJECT_BINARY_DIR}/debian/no/postrm)
  endif()
  set(${prefix}_PACKAGE_CONTROL_EXTRA "${control}" PARENT_SCOPE)

  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES ${debian_dir}/copyright ${debian_changelog} DESTINATION ${doc_dir}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(ARG_LINTIAN_OVERRIDES)
    install(FILES ${debian_dir}/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
  foreach(binary IN LISTS ARG_BINARIES)
    get_target_property(type ${binary} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(destination ${CMAKE_INSTALL_BINDIR})
    elseif(binary STREQUAL "QuorApi")
      set(destination ${SRAMCTL_SIMULATOR_DESTINATION})
    else()
      set(destination ${CMAKE_INSTALL_LIBDIR})
    endif()
    install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${binary}>\")"
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endfunction()

set(exactly "(= ${debian_version})")
debian_package(libsramapp libsramapp1 SECTION libs LIBRARIES BINARIES sramapp
  SUMMARY "sixteen files in a board's XRAM, safe from power cuts"
  DESCRIPTION "libsramapp gives an application sixteen numbered files in a board's
persistent device memory (XRAM). Files are written one sector at a time,
copy-on-write, and a commit flips a bank word only after the new directory
is written, so the committed state survives a power cut at any moment of an
update.

The library reaches XRAM through the board's hardware library QuorApi, which
it loads at run time. This package holds the shared library.")
debian_package(libsramapp_files libsramapp-files1 SECTION libs LIBRARIES BINARIES sramapp_files
  DEPENDS "libsramapp1 ${exactly}"
  SUMMARY "whole files and Qt streams over the sramapp store"
  DESCRIPTION "libsramapp_files gives the sixteen files of the sramapp store in XRAM as
whole files, QIODevices for QDataStream and QTextStream, transactions, and
commits that say what happened, a power cut included.

This package holds the shared library.")
debian_package(development libsramapp-dev SECTION libdevel
  DEPENDS "libsramapp1 ${exactly}, libsramapp-files1 ${exactly}, qtbase5-dev"
  RECOMMENDS sramapp-simulator
  SUMMARY "sixteen power-cut-safe files in XRAM - development files"
  DESCRIPTION "libsramapp gives an application sixteen numbered files in a board's
persistent device memory (XRAM), safe from power cuts; libsramapp_files
gives them as whole files and Qt streams.

This package holds the headers (under /usr/include/SramApp), the unversioned
library links, the CMake package (find_package(SramApp)), the qmake modules
(QT += sramapp, QT += sramapp_files) and the pkg-config files.")
debian_package(sramctl sramctl SECTION utils BINARIES sramctl
  DEPENDS "libsramapp1 ${exactly}, libsramapp-files1 ${exactly}"
  RECOMMENDS sramapp-simulator
  SUMMARY "look after the sramapp store in XRAM"
  DESCRIPTION "sramctl lists, reads, writes, checks, saves, restores and recovers the
sixteen files of the sramapp store: on a board's own XRAM through the
board's QuorApi, or on a simulated XRAM image file through the simulator
(package sramapp-simulator).")
debian_package(simulator sramapp-simulator SECTION devel LIBRARIES LINTIAN_OVERRIDES
  BINARIES QuorApi ENHANCES "libsramapp1"
  SUMMARY "simulated board library QuorApi for sramapp on a PC"
  DESCRIPTION "A stand-in for a board's hardware library QuorApi, with XRAM in memory or in
an image file, and faults and power cuts to inject through its control
header. libsramapp loads it by its bare name, as it loads the board's own,
so that applications and sramctl's image commands run on a PC.

Never install it on a board: it would take the place of the board's QuorApi.")
# Our own libraries, which dpkg-shlibdeps finds in their packages' folders beside this one's (it
# runs in the folder of the package being made) and whose relations are written above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../libsramapp/usr/${CMAKE_INSTALL_LIBDIR}
    ../libsramapp_files/usr/${CMAKE_INSTALL_LIBDIR})

include(CPack)
