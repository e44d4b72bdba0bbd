#!/bin/sh
# The Windows build of Ombrix_Evaluation, cross-built on Debian.
#
#   sh scripts/windows.sh            installs the packages, builds the toolchain
#                                    if it is not cached, cross-builds the
#                                    program and leaves
#                                    build-windows/ombrix-evaluation-win64.zip
#   sh scripts/windows.sh test       the same, then runs the tests that make
#                                    sense on Windows under Wine, and the
#                                    end-to-end check under Xvfb
#   sh scripts/windows.sh toolchain  only the toolchain
#   sh scripts/windows.sh cached     exits 0 when the toolchain is cached
#
# The toolchain (Qt, Qt Serial Port, QCustomPlot and SQLite for MinGW-w64,
# built from Debian's source packages) takes most of an hour on two cores.
# It is kept in ~/.cache/ombrix-windows/<hash of its inputs>/ (or under
# $OMBRIX_WINDOWS_CACHE) and built again only when an input changes: the
# recipe in packaging/windows/ or a version of the Debian packages it is
# built from.
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"
action="${1:-zip}"

WINDOWS_PACKAGES="
g++-mingw-w64-x86-64-posix
gcc-mingw-w64-x86-64-posix
binutils-mingw-w64-x86-64
mingw-w64-x86-64-dev
wine
wine64
dpkg-dev
tcl
xz-utils
zip
unzip
"

install_packages() {
    sh scripts/install-deps.sh
    missing=""
    for p in $WINDOWS_PACKAGES; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing="$missing $p"
        fi
    done
    if [ -n "$missing" ]; then
        echo "windows: installing$missing"
        SUDO=""
        if [ "$(id -u)" -ne 0 ]; then
            SUDO="sudo"
        fi
        $SUDO apt-get update -q
        # shellcheck disable=SC2086
        $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
    fi
}

# The toolchain's folder: named after everything it is built from.
toolchain_dir() {
    cache="${OMBRIX_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix-windows}"
    hash="$(
        {
            for f in packaging/windows/build-toolchain.sh packaging/windows/mingw-w64.cmake \
                     packaging/windows/qcustomplot/CMakeLists.txt \
                     packaging/windows/qtserialport-everywhere-src-6.4.2.tar.xz; do
                cat "$f"
            done
            dpkg-query -W -f='${Package} ${source:Package} ${source:Version}\n' \
                qt6-base-dev qt6-serialport-dev libqcustomplot-dev libsqlite3-0 \
                g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev 2>/dev/null
        } | sha256sum | cut -c1-16
    )"
    echo "$cache/$hash"
}

toolchain() {
    dir="$(toolchain_dir)"
    if [ -f "$dir/stamp" ]; then
        echo "windows: toolchain cached in $dir ($(cat "$dir/stamp"))"
        return
    fi
    echo "windows: building the toolchain in $dir (most of an hour on two cores)"
    nice -n 19 sh packaging/windows/build-toolchain.sh "$dir"
}

case "$action" in
    cached)
        if command -v dpkg-query >/dev/null && [ -f "$(toolchain_dir)/stamp" ]; then
            exit 0
        fi
        exit 1
        ;;
    toolchain)
        install_packages
        toolchain
        ;;
    *)
        echo "usage: sh scripts/windows.sh [zip|test|toolchain|cached]" >&2
        exit 2
        ;;
esac
