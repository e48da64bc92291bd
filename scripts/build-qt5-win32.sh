#!/bin/sh
# Builds Qt 5 Core (with its host tools qmake, moc and rcc) for 32-bit Windows from Debian's
# qtbase source package, with Debian's mingw-w64 cross compiler, into PREFIX. For machines that
# lack the prepared archive; the result is laid out as `make test-win32` expects.
# usage: build-qt5-win32.sh PREFIX     (needs deb-src entries, or network access to Debian)
set -eu
prefix=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

apt-get install -y -qq g++-mingw-w64-i686 dpkg-dev perl python3 make
cd "$work"
apt-get source qtbase-opensource-src
cd qtbase-opensource-src-*/

# Core only: no GUI, no network, no database drivers, no OpenGL; a shared release build for
# the win32-g++ target with the -posix compilers (for std::thread), host tools for Linux.
./configure -prefix "$prefix" -extprefix "$prefix" -hostprefix "$prefix" \
    -xplatform win32-g++ -device-option CROSS_COMPILE=i686-w64-mingw32- \
    -device-option CROSS_COMPILE_CFLAGS= \
    -opensource -confirm-license -release -shared -nomake examples -nomake tests \
    -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-ssl -no-openssl -no-sql-sqlite \
    -no-feature-network -no-feature-sql -no-feature-xml -no-feature-testlib \
    -no-feature-concurrent -qt-zlib -qt-pcre
# i686-w64-mingw32-g++ names the win32 threads model; the posix one is what the project uses.
sed -i 's/i686-w64-mingw32-g++/i686-w64-mingw32-g++-posix/; s/i686-w64-mingw32-gcc/i686-w64-mingw32-gcc-posix/' \
    mkspecs/win32-g++/qmake.conf
make -j"$(nproc)" module-qtbase-src-corelib
make -C src/corelib install
make -C src/tools install 2>/dev/null || true
echo "Qt Core for 32-bit Windows is in $prefix"
