#!/bin/sh
# Makes Qt 5 Core for 32-bit Windows available at $QT_WIN32_DIR, unpacking the archive the
# workplace provides when it is not there yet. The project does not commit Qt.
# usage: unpack-qt-win32.sh ARCHIVE QT_WIN32_DIR
set -eu
archive=$1
target=$2
if [ -f "$target/lib/cmake/Qt5Core/Qt5CoreConfig.cmake" ]; then
    exit 0
fi
if [ ! -f "$archive" ]; then
    cat >&2 <<MSG
win32: Qt 5 Core for 32-bit Windows is needed at $target, and the archive
  $archive
is not there. Either point QT_WIN32_ARCHIVE at a copy of qt5-win32.tar.xz, or build Qt Core for
the target from Debian's own qtbase sources (about an hour on two cores):
  scripts/build-qt5-win32.sh $target
MSG
    exit 1
fi
echo "win32: unpacking $archive into $target"
mkdir -p "$target"
tar -xJf "$archive" -C "$target" --strip-components=1
[ -f "$target/lib/cmake/Qt5Core/Qt5CoreConfig.cmake" ] ||
    { echo "win32: $archive did not hold Qt 5 Core for Windows" >&2; exit 1; }
