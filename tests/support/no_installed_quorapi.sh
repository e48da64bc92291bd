#!/bin/sh
# Runs a command where the system's loader finds no QuorApi that the machine has installed, such
# as the simulator of the sramapp-simulator package in /usr/lib/<triplet>: what a test of a
# QuorApi that is nowhere needs. No setting of the environment gives that: after LD_LIBRARY_PATH
# and the run paths, the loader searches its cache and its own folders.
#
# Where the machine has none, the command runs as it is. Otherwise it runs in a mount namespace
# of its own, in which each folder that holds one is an overlay of the folder itself below a
# layer of whiteouts for its libQuorApi.so files: the same folder without them. Nothing changes
# for the machine's other processes. The folders are those that the loader's cache names
# (ldconfig -p) and the system's library folders, which sramctl looks into to say why QuorApi
# did not load. As root the namespace is one of the machine's users; otherwise it lies in a user
# namespace of its own. Where the system gives neither, the script says so on standard error and
# runs the command as it is, with QUORAPI_NOT_HIDDEN set to its words, so that a test can skip
# what needs QuorApi to be nowhere.
# usage: no_installed_quorapi.sh PROGRAM [ARGUMENT...]
set -eu

# The folders that hold a libQuorApi.so of the machine's, each once, as real paths.
installed_folders() {
    {
        ldconfig -p 2>/dev/null | sed -n 's/^[[:space:]]*libQuorApi\.so[^ ]* (.*) => \(.*\)$/\1/p'
        for folder in /lib /usr/lib /lib64 /usr/lib64 /usr/local/lib /lib/*-linux-gnu \
                      /usr/lib/*-linux-gnu /usr/local/lib/*-linux-gnu; do
            for file in "$folder"/libQuorApi.so*; do
                if [ -e "$file" ]; then echo "$file"; fi
            done
        done
    } | while read -r file; do
        if [ -e "$file" ]; then dirname "$(realpath "$file")"; fi
    done | sort -u
}

not_hidden() {
    echo "no_installed_quorapi.sh: $*; the command runs as it is" >&2
    QUORAPI_NOT_HIDDEN="$*"
    export QUORAPI_NOT_HIDDEN
}

# In the namespace: the whiteouts on a file system of their own in LAYERS, one layer a folder.
hide() {
    layers=$1
    mount -t tmpfs tmpfs "$layers" || return 1
    n=0
    for folder in $(installed_folders); do
        n=$((n + 1))
        mkdir "$layers/$n" || return 1
        for file in "$folder"/libQuorApi.so*; do
            mknod "$layers/$n/${file##*/}" c 0 0 || return 1
        done
        mount -t overlay overlay -o "lowerdir=$layers/$n:$folder" "$folder" || return 1
    done
    [ -z "$(installed_folders)" ]
}

if [ "${1:-}" = --inside ]; then
    layers=$2
    shift 2
    if ! why=$(hide "$layers" 2>&1); then
        not_hidden "a QuorApi is installed in $(installed_folders | tr '\n' ' ')and cannot be" \
                   "hidden in a mount namespace: $why"
    fi
    exec "$@"
fi

found=$(installed_folders | tr '\n' ' ')
if [ -z "$found" ]; then
    exec "$@"
fi
if [ "$(id -u)" -eq 0 ]; then
    namespace="unshare --mount --propagation private"
else
    namespace="unshare --user --map-root-user --mount --propagation private"
fi
if ! $namespace true 2>/dev/null; then
    not_hidden "a QuorApi is installed in ${found}and this user may make no mount namespace" \
               "to hide it in"
    exec "$@"
fi
layers=$(mktemp -d)
status=0
$namespace "$0" --inside "$layers" "$@" || status=$?
rmdir "$layers"
exit $status
