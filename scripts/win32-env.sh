# Sourced by the Windows test runs: a Wine prefix of the build's own, headless, and WINEPATH
# naming every folder that holds a DLL the programs need.
# Expects BUILD (the cross build folder) and QT_WIN32_DIR.
to_windows() { printf 'Z:%s' "$1" | tr '/' '\\'; }
export WINEPREFIX="$BUILD/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export DISPLAY=
gcc_runtime=$(dirname "$(i686-w64-mingw32-g++-posix -print-libgcc-file-name)")
WINEPATH="$(to_windows "$QT_WIN32_DIR/bin");$(to_windows "$gcc_runtime");$(to_windows /usr/i686-w64-mingw32/lib)"
WINEPATH="$WINEPATH;$(to_windows "$BUILD");$(to_windows "$BUILD/sim")"
export WINEPATH
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "win32: creating the Wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
fi
