# 32-bit Windows, cross-built with Debian's mingw-w64 compilers (the -posix variants, for
# std::thread) against Qt 5 Core cross-built for the same target. Programs run under Wine.
#
# QT_WIN32_DIR: where that Qt is unpacked (default: the cache folder `make test-win32` uses).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

if(NOT QT_WIN32_DIR)
  if(DEFINED ENV{QT_WIN32_DIR})
    set(QT_WIN32_DIR $ENV{QT_WIN32_DIR})
  else()
    set(QT_WIN32_DIR $ENV{HOME}/.cache/sramapp/qt5-win32)
  endif()
endif()
set(QT_WIN32_DIR ${QT_WIN32_DIR} CACHE PATH "Qt 5 Core for 32-bit Windows")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${QT_WIN32_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The mingw run-time DLLs come from the compiler's folders; programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
