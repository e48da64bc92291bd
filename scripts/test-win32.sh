#!/bin/sh
# Runs the Windows build's test suite under Wine, headless, in a Wine prefix of the build's own.
# usage: test-win32.sh BUILD_DIR QT_WIN32_DIR
set -eu
BUILD=$(cd "$1" && pwd)
QT_WIN32_DIR=$2
. "$(dirname "$0")/win32-env.sh"
cd "$(dirname "$0")/.."
ctest --preset win32
