#!/bin/sh
# The suite as a user runs it, make test, from a clone inside a folder of mode 0700 (such as
# root's home) on a machine where the Debian packages of DIST_DIR are installed: tests that run
# programs as another user, and tests that want no QuorApi on the loader's path, must pass there.
# All of it in a mount namespace of its own, which the machine's other processes do not see and
# which ends with the suite:
#   - the packages, unpacked together into ROOT, lie over /usr (an overlay: the machine's /usr
#     with the packages' files in it), and the loader's cache is made anew with them, as dpkg's
#     ldconfig trigger makes it;
#   - the project's folder is a new one of mode 0700 that holds the project's files and folders,
#     each bound in at its own place, so that the build tree of PRESET is used as it is, at its
#     own paths: make test builds only what is out of date (nothing, after a make test of that
#     preset) and runs the suite.
# Both are checked before the suite runs: user nobody cannot reach the project, and the loader's
# cache names the packages' QuorApi. The suite must pass and skip nothing.
# Needs root, for the namespace and for the suite's tests as other users; without it, says so
# and does nothing.
# usage: check_clone.sh DIST_DIR ROOT PRESET
set -eu

if [ "${1:-}" = --inside ]; then
    layers=$2 root=$3 project=$4 preset=$5
    mount -t tmpfs -o mode=0700 tmpfs "$layers"
    mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
    ldconfig -X -C "$layers/ld.so.cache"
    mount --bind "$layers/ld.so.cache" /etc/ld.so.cache
    mkdir "$layers/project"
    mount --bind "$project" "$layers/project"
    mount -t tmpfs -o mode=0700 tmpfs "$project"
    for entry in "$layers/project"/* "$layers/project"/.[!.]* "$layers/project"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        name=${entry##*/}
        if [ -L "$entry" ]; then
            cp -P "$entry" "$project/$name"
            continue
        fi
        if [ -d "$entry" ]; then mkdir "$project/$name"; else : > "$project/$name"; fi
        mount --bind "$entry" "$project/$name"
    done
    cd "$project"
    if setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$project/Makefile"; then
        echo "check_clone.sh: user nobody reaches the project" >&2
        exit 1
    fi
    if ! ldconfig -p | grep -q "libQuorApi\.so .*=> /"; then
        echo "check_clone.sh: the loader's cache names no QuorApi of the packages" >&2
        exit 1
    fi
    echo "check_clone.sh: make test PRESET=$preset in $project, mode 0700, with" \
         "$(cd "$root" && find usr -name 'libQuorApi.so*') and the other packages' files installed"
    # Here, as root with setpriv, unshare and nsenter, no test has a reason to skip; a skip would
    # hide what this run is for.
    { make test PRESET="$preset" 2>&1 || echo $? > "$layers/status"; } | tee "$layers/suite.log"
    if [ -e "$layers/status" ]; then
        exit "$(cat "$layers/status")"
    fi
    if grep -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$layers/suite.log"; then
        echo "check_clone.sh: the tests above were skipped" >&2
        exit 1
    fi
    exit 0
fi

dist=$1 root=$2 preset=$3
project=$(cd "$(dirname "$0")/../.." && pwd -P)
if [ "$(id -u)" -ne 0 ]; then
    echo "check_clone.sh: SKIPPED: the suite from a clone in a folder of mode 0700 with the" \
         "packages installed needs root"
    exit 0
fi
rm -rf "$root"
mkdir -p "$root"
for deb in "$dist"/*.deb; do
    dpkg-deb -x "$deb" "$root"
done
layers=$(mktemp -d)
status=0
unshare --mount --propagation private "$0" --inside "$layers" "$root" "$project" "$preset" ||
    status=$?
rmdir "$layers"
exit $status
