#!/bin/sh
# Builds what the Windows build of Ombrix_Evaluation links against, from
# Debian's own source packages of the libraries the Linux build uses:
# SQLite (sqlite3), Qt 6 base and Qt Serial Port for MinGW-w64 (with
# Debian's Linux Qt of the same version as the host tools), and QCustomPlot.
#
#   sh packaging/windows/build-toolchain.sh PREFIX
#
# PREFIX is the cache folder scripts/windows.sh chose (named after a hash of
# these inputs); everything is installed below PREFIX/sysroot, and
# PREFIX/stamp is written last, so a build that stopped half-way is done
# again. Runs niced with at most two compile jobs: the machines are shared.
set -eu

here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$1"
# The folder's physical path: the build trees and Qt's package files record
# absolute paths, which must stay the same however the folder is reached.
prefix="$(cd "$1" && pwd -P)"
jobs="${OMBRIX_WINDOWS_JOBS:-2}"
sysroot="$prefix/sysroot"
src="$prefix/src"
work="$prefix/build"
mkdir -p "$sysroot" "$src" "$work"

# Everything below runs at the lowest priority, children included.
renice -n 19 -p $$ >/dev/null 2>&1 || true

say() { echo "windows-toolchain: $*"; }

source_version() {
    dpkg-query -W -f='${source:Version}' "$1"
}

# --- Debian's source packages, of exactly the versions installed for Linux.
fetch_sources() {
    if [ -f "$src/fetched" ]; then
        return
    fi
    listfile=/etc/apt/sources.list.d/ombrix-windows-src.sources
    sudo_=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo_="sudo"
    fi
    # A deb-src entry for each Debian archive the machine already uses: the
    # same URIs, suites, components and keyring, removed again afterwards.
    tmp="$(mktemp)"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        [ "$f" = "$listfile" ] && continue
        awk '
            BEGIN { RS = ""; ORS = "\n\n" }
            /(^|\n)Types:[^\n]*deb([ \t]|\n|$)/ && /(^|\n)URIs:[^\n]*debian/ {
                out = ""
                n = split($0, lines, "\n")
                for (i = 1; i <= n; i++) {
                    if (lines[i] ~ /^#/) continue
                    if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
                    out = out lines[i] "\n"
                }
                printf "%s\n", out
            }' "$f" >>"$tmp"
    done
    if [ ! -s "$tmp" ] && [ -f /etc/apt/sources.list ]; then
        # Old one-line format: "deb URI suite components" becomes deb-src.
        grep -E '^[[:space:]]*deb[[:space:]]+.*debian' /etc/apt/sources.list \
            | sed 's/^[[:space:]]*deb[[:space:]]/deb-src /' >"$tmp.list" || true
    fi
    cleanup_src() {
        $sudo_ rm -f "$listfile" "${listfile%.sources}.list"
        $sudo_ apt-get update -q >/dev/null 2>&1 || true
    }
    trap 'cleanup_src' EXIT
    if [ -s "$tmp" ]; then
        $sudo_ cp "$tmp" "$listfile"
    elif [ -s "$tmp.list" ]; then
        $sudo_ cp "$tmp.list" "${listfile%.sources}.list"
    else
        say "no Debian archive found in the apt sources; cannot fetch source packages"
        exit 1
    fi
    rm -f "$tmp" "$tmp.list"
    say "adding a deb-src entry for the machine's Debian archive"
    $sudo_ apt-get update -q >/dev/null
    (
        cd "$src"
        for pkg in qt6-base:qt6-base-dev qt6-serialport:qt6-serialport-dev \
                   qcustomplot:libqcustomplot-dev sqlite3:libsqlite3-0; do
            name="${pkg%%:*}"
            version="$(source_version "${pkg#*:}")"
            say "apt-get source $name=$version"
            if ! apt-get source -q --download-only "$name=$version" >"$name.log" 2>&1; then
                if [ "$name" = qt6-serialport ]; then
                    # Some package mirrors do not carry this source package's
                    # tarballs: the tree holds upstream's 6.4.2 release of it.
                    say "not on this archive; using packaging/windows/qtserialport-everywhere-src-6.4.2.tar.xz"
                    rm -f qt6-serialport_*
                else
                    cat "$name.log"
                    exit 1
                fi
            fi
        done
    )
    cleanup_src
    trap - EXIT
    say "deb-src entry removed"
    touch "$src/fetched"
}

# Unpacks one source package (Debian's patches applied) into $work/NAME.
# A source package that could not be fetched is unpacked from the tarball
# the tree holds instead (only Qt Serial Port has one).
unpack() {
    name="$1"
    if [ ! -d "$work/$name" ]; then
        rm -rf "$work/$name.tmp"
        dsc="$(ls "$src/${name}_"*.dsc 2>/dev/null | head -n 1)"
        if [ -n "$dsc" ]; then
            dpkg-source --no-check -x "$dsc" "$work/$name.tmp" >/dev/null
        else
            mkdir -p "$work/$name.tmp"
            tar -xJf "$here/qtserialport-everywhere-src-6.4.2.tar.xz" --strip-components=1 \
                -C "$work/$name.tmp"
        fi
        # Qt Serial Port with the fix of its completion notifier's count
        # (see the patch's own words).
        if [ "$name" = qt6-serialport ]; then
            patch -s -p1 -d "$work/$name.tmp" <"$here/qtserialport-iocp-results.patch" >&2
        fi
        mv "$work/$name.tmp" "$work/$name"
    fi
    echo "$work/$name"
}

# --- SQLite: the amalgamation as a DLL.
build_sqlite() {
    if [ -f "$work/sqlite.done" ]; then
        return
    fi
    dir="$(unpack sqlite3)"
    say "SQLite"
    amalgamation="$(find "$dir" -name sqlite3.c -path '*amalgamation*' | head -n 1)"
    if [ -z "$amalgamation" ]; then
        amalgamation="$(find "$dir" -name sqlite3.c | head -n 1)"
    fi
    if [ -z "$amalgamation" ]; then
        # The source tree without an amalgamation: generate it (needs tclsh).
        (cd "$dir" && ./configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
        amalgamation="$dir/sqlite3.c"
    fi
    adir="$(dirname "$amalgamation")"
    mkdir -p "$sysroot/include" "$sysroot/lib" "$sysroot/bin"
    x86_64-w64-mingw32-gcc-posix -O2 -shared -o "$sysroot/bin/libsqlite3-0.dll" \
        -DSQLITE_API='__declspec(dllexport)' -DSQLITE_THREADSAFE=1 \
        -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE \
        -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_SECURE_DELETE \
        "$amalgamation" -Wl,--out-implib,"$sysroot/lib/libsqlite3.dll.a"
    cp "$adir/sqlite3.h" "$adir/sqlite3ext.h" "$sysroot/include/"
    touch "$work/sqlite.done"
}

cmake_cross() {
    OMBRIX_WINDOWS_PREFIX="$sysroot" cmake "$@"
}

# Builds the configured project in $work/NAME-build and installs it into
# the sysroot; NAME.done marks it done.
build_and_install() {
    cmake --build "$work/$1-build" -j "$jobs" >"$work/$1-build.log" 2>&1 || {
        tail -n 40 "$work/$1-build.log"; exit 1; }
    cmake --install "$work/$1-build" >/dev/null
    touch "$work/$1.done"
}

# --- Qt base: only what the program needs.
build_qtbase() {
    if [ -f "$work/qtbase.done" ]; then
        return
    fi
    dir="$(unpack qt6-base)"
    say "Qt base (the long part)"
    if [ ! -f "$work/qtbase-build/build.ninja" ]; then
        cmake_cross -S "$dir" -B "$work/qtbase-build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
            -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$sysroot" \
            -DQT_HOST_PATH=/usr \
            -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
            -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
            -DFEATURE_tabletevent=OFF \
            -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
            -DSQLite3_INCLUDE_DIR="$sysroot/include" \
            -DSQLite3_LIBRARY="$sysroot/lib/libsqlite3.dll.a" \
            -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF \
            -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF \
            -DFEATURE_vulkan=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
            >"$work/qtbase-configure.log"
    fi
    build_and_install qtbase
}

# A CMake project built against the Qt just installed and installed into
# the sysroot: build_on_qt NAME SOURCE [CMAKE ARGUMENTS].
build_on_qt() {
    name="$1"
    source="$2"
    shift 2
    cmake_cross -S "$source" -B "$work/$name-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$sysroot/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sysroot" "$@" \
        >"$work/$name-configure.log"
    build_and_install "$name"
}

# --- Qt Serial Port.
build_qtserialport() {
    if [ ! -f "$work/qtserialport.done" ]; then
        say "Qt Serial Port"
        build_on_qt qtserialport "$(unpack qt6-serialport)" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    fi
}

# --- QCustomPlot as a DLL, with a package file like Debian's
# (QCustomPlotQt6::QCustomPlotQt6).
build_qcustomplot() {
    if [ ! -f "$work/qcustomplot.done" ]; then
        say "QCustomPlot"
        build_on_qt qcustomplot "$here/qcustomplot" -DQCUSTOMPLOT_SOURCE_DIR="$(unpack qcustomplot)"
    fi
}

start=$(date +%s)
fetch_sources
build_sqlite
build_qtbase
build_qtserialport
build_qcustomplot
end=$(date +%s)
size="$(du -sh "$sysroot" | cut -f1)"
printf 'built %s in %s s; sysroot %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$((end - start))" "$size" >"$prefix/stamp"
say "done in $((end - start)) s; sysroot $size"
