#!/bin/sh
# Installs the Debian packages the library needs to build and test, when any
# of them is missing. Needs root (or sudo).
set -eu
PKGS="cmake ninja-build g++ pkg-config libtirpc-dev python3 googletest libgtest-dev libbenchmark-dev rpcsvc-proto binutils clang libclang-rt-dev"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
