#!/bin/sh
# The format check over every source, and clang-tidy over the libraries, the simulator and the
# tools, with the configuration files at the top of the repository.
# usage: lint.sh BUILD_DIR   (a configured build, for its compile_commands.json)
# clang-tidy runs CMAKE_BUILD_PARALLEL_LEVEL processes at once, as the build does (default: one
# per processor).
set -eu
build=$1
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "lint: clang-format clean"
# Sources of another platform (*_windows.cpp) are not in a Linux build's compile commands.
git ls-files 'sramapp/*.cpp' 'platform/*.cpp' 'files/*.cpp' 'sim/*.cpp' 'tools/*.cpp' |
    grep -v '_windows\.cpp$' |
    xargs -P "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" -n 2 clang-tidy -p "$build" --quiet
echo "lint: clang-tidy clean"
