#!/bin/sh
# Installs the Debian packages that the build needs, if any is missing. As root it installs
# them; otherwise it prints the one command to run and fails.
set -eu
missing=""
for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0
foreign=""
case "$missing" in *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || foreign=i386 ;; esac
if [ "$(id -u)" -eq 0 ]; then
    echo "installing:$missing"
    [ -z "$foreign" ] || dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
    echo "missing Debian packages; run:" >&2
    [ -z "$foreign" ] || echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
fi
