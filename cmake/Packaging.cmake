# The release archives, through CPack, from the install components:
#   runtime      the libraries and sramctl (on Windows with Qt Core and the compiler's run-time
#                DLLs): what runs on a board or on a PC
#   development  headers, import libraries, the CMake package
#   simulator    the simulated QuorApi and its control header: for a PC, never for a board
#
# Linux (make dist): sramapp-<version>-Linux.tar.gz with every component, and two Debian
# packages: sramapp (runtime and development) and sramapp-simulator.
# Windows (make dist-win32): sramapp-<version>-win32.zip with bin/, lib/, include/, simulator/
# and BOARD.txt, which says which folders go onto a board.
# The archives go into dist/ in the build folder. docs/release.md lists what each one holds.
set(CPACK_PACKAGE_NAME sramapp)
set(CPACK_PACKAGE_VENDOR "sramapp developers")
set(CPACK_PACKAGE_CONTACT "sramapp developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Sixteen files in a board's XRAM, with copy-on-write writes and power-cut-safe commits")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENT_RUNTIME_GROUP main)
  set(CPACK_COMPONENT_DEVELOPMENT_GROUP main)
  set(CPACK_COMPONENT_SIMULATOR_GROUP simulator)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_MAIN_PACKAGE_NAME sramapp)
  set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME sramapp-simulator)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # sramctl's image commands and an application's tests on a PC run over the simulator.
  set(CPACK_DEBIAN_MAIN_PACKAGE_RECOMMENDS sramapp-simulator)
  set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "sramapp (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
      "The simulated QuorApi for sramapp on a PC: XRAM in memory or in an image file")
endif()

include(CPack)
