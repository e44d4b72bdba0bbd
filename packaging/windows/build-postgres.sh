#!/bin/sh
# Builds the PostgreSQL part of the Windows build, a stage of its own beside
# the toolchain (scripts/windows.sh postgres): PostgreSQL's client library
# libpq for MinGW-w64 from Debian's postgresql-15 source package (of the
# version of the machine's libpq5; the client library alone, no server),
# and Qt's PostgreSQL driver (qsqlpsql.dll) from Debian's qt6-base source,
# built against the toolchain's Qt.
#
#   sh packaging/windows/build-postgres.sh PREFIX TOOLCHAIN
#
# TOOLCHAIN is the toolchain's cache folder (scripts/windows.sh where);
# PREFIX the stage's folder, named after a hash of this file, the
# toolchain's folder and the versions of the Debian packages. Everything is
# installed below PREFIX/sysroot (bin/libpq.dll, lib/libpq.dll.a, include/,
# plugins/sqldrivers/qsqlpsql.dll, share/doc/postgresql/COPYRIGHT), and
# PREFIX/stamp is written last, so a build that stopped half-way is done
# again. libpq is built without OpenSSL (there is no MinGW OpenSSL in
# Debian): sslmode=require cannot be had on Windows yet.
#
# The source packages are fetched with an apt state of this folder's own (a
# deb-src entry for the Debian archives the machine uses, in PREFIX/apt):
# the machine's own apt sources are left as they are, and no root is needed.
set -eu

here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$1"
prefix="$(cd "$1" && pwd -P)"
toolchain="$(cd "$2" && pwd -P)"
qt="$toolchain/sysroot"
jobs="${OMBRIX_WINDOWS_JOBS:-2}"
sysroot="$prefix/sysroot"
src="$prefix/src"
work="$prefix/build"
mkdir -p "$sysroot/bin" "$sysroot/lib" "$sysroot/include" "$sysroot/plugins/sqldrivers" \
    "$sysroot/share/doc/postgresql" "$src" "$work"
renice -n 19 -p $$ >/dev/null 2>&1 || true

say() { echo "windows-postgres: $*"; }

if [ ! -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
    say "no toolchain in $toolchain (sh scripts/windows.sh toolchain)"
    exit 1
fi

source_version() {
    dpkg-query -W -f='${source:Version}' "$1"
}

# A private apt state with a deb-src entry for each Debian archive of the
# machine's apt sources (the same URIs, suites, components and keyring).
aptlist="$prefix/apt/sources.sources"
apt_private() {
    apt-get -q -o Dir::Etc::SourceList="$aptlist" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$prefix/apt/lists" -o Dir::Cache="$prefix/apt/cache" "$@"
}

fetch_sources() {
    if [ -f "$src/fetched" ]; then
        return
    fi
    rm -rf "$prefix/apt"
    mkdir -p "$prefix/apt/lists/partial" "$prefix/apt/cache/archives/partial"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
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
            }' "$f" >>"$aptlist"
    done
    if [ ! -s "$aptlist" ] && [ -f /etc/apt/sources.list ]; then
        # The one-line format: "deb URI suite components" becomes deb-src.
        aptlist="$prefix/apt/sources.list"
        grep -E '^[[:space:]]*deb[[:space:]]+.*debian' /etc/apt/sources.list \
            | sed 's/^[[:space:]]*deb[[:space:]]/deb-src /' >"$aptlist" || true
    fi
    if [ ! -s "$aptlist" ]; then
        say "no Debian archive found in the apt sources; cannot fetch source packages"
        exit 1
    fi
    say "reading the source lists of the machine's Debian archives"
    apt_private update >"$prefix/apt/update.log" 2>&1 || { cat "$prefix/apt/update.log"; exit 1; }
    (
        cd "$src"
        pgsrc="$(dpkg-query -W -f='${source:Package}' libpq5)"
        pg="$(source_version libpq5)"
        say "apt-get source $pgsrc=$pg"
        apt_private source --download-only "$pgsrc=$pg" >postgresql.log 2>&1 || { cat postgresql.log; exit 1; }
        # Qt's driver comes from the same qt6-base source as the toolchain's
        # Qt: taken from the toolchain's own sources when they are there.
        qtv="$(source_version qt6-base-dev)"
        dsc="$toolchain/src/qt6-base_${qtv#*:}.dsc"
        if [ -f "$dsc" ]; then
            for f in "$toolchain/src/qt6-base_"*; do
                case "$f" in *.log) continue ;; esac
                ln -sf "$f" .
            done
        else
            say "apt-get source qt6-base=$qtv"
            apt_private source --download-only "qt6-base=$qtv" >qt6-base.log 2>&1 || { cat qt6-base.log; exit 1; }
        fi
    )
    rm -rf "$prefix/apt"
    touch "$src/fetched"
}

# Unpacks one source package (Debian's patches applied) into $work/NAME.
unpack() {
    if [ ! -d "$work/$1" ]; then
        rm -rf "$work/$1.tmp"
        dpkg-source --no-check -x "$(ls "$src/${1}_"*.dsc | head -n 1)" "$work/$1.tmp" >"$work/$1-unpack.log" 2>&1
        mv "$work/$1.tmp" "$work/$1"
    fi
    echo "$work/$1"
}

# --- libpq: PostgreSQL's configure for a MinGW host, then the client
# library's folder alone (it builds the parts of src/port and src/common it
# links). No readline, zlib, ICU, OpenSSL, GSSAPI or LDAP: libpq needs none.
build_libpq() {
    if [ -f "$work/libpq.done" ]; then
        return
    fi
    dir="$(unpack "$(dpkg-query -W -f='${source:Package}' libpq5)")"
    say "libpq"
    rm -rf "$work/libpq-build"
    mkdir -p "$work/libpq-build"
    (
        cd "$work/libpq-build"
        "$dir/configure" --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
            --without-readline --without-zlib --without-icu --without-openssl --without-gssapi \
            --without-ldap --disable-nls >configure.log 2>&1 || { tail -n 40 configure.log; exit 1; }
        make -C src/interfaces/libpq -j "$jobs" >make.log 2>&1 || { tail -n 40 make.log; exit 1; }
    )
    b="$work/libpq-build"
    cp "$b/src/interfaces/libpq/libpq.dll" "$sysroot/bin/"
    cp "$b/src/interfaces/libpq/libpq.a" "$sysroot/lib/libpq.dll.a"
    # The client's headers, and pg_config.h, which Qt's driver reads.
    cp "$dir/src/interfaces/libpq/libpq-fe.h" "$dir/src/include/postgres_ext.h" \
        "$b/src/include/pg_config_ext.h" "$b/src/include/pg_config.h" "$sysroot/include/"
    cp "$dir/COPYRIGHT" "$sysroot/share/doc/postgresql/COPYRIGHT"
    touch "$work/libpq.done"
}

# --- Qt's PostgreSQL driver: qtbase's src/plugins/sqldrivers as a project
# of its own against the toolchain's Qt, with only that driver.
build_driver() {
    if [ -f "$work/qsqlpsql.done" ]; then
        return
    fi
    dir="$(unpack qt6-base)"
    say "Qt's PostgreSQL driver"
    rm -rf "$work/sqldrivers-build"
    OMBRIX_WINDOWS_PREFIX="$qt" cmake -S "$dir/src/plugins/sqldrivers" -B "$work/sqldrivers-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DFEATURE_sql_psql=ON -DFEATURE_sql_sqlite=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF \
        -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF -DFEATURE_sql_ibase=OFF \
        -DPostgreSQL_INCLUDE_DIR="$sysroot/include" -DPostgreSQL_LIBRARY="$sysroot/lib/libpq.dll.a" \
        >"$work/sqldrivers-configure.log" 2>&1 || { tail -n 40 "$work/sqldrivers-configure.log"; exit 1; }
    cmake --build "$work/sqldrivers-build" -j "$jobs" >"$work/sqldrivers-build.log" 2>&1 \
        || { tail -n 40 "$work/sqldrivers-build.log"; exit 1; }
    cp "$work/sqldrivers-build/plugins/sqldrivers/qsqlpsql.dll" "$sysroot/plugins/sqldrivers/"
    touch "$work/qsqlpsql.done"
}

start=$(date +%s)
fetch_sources
build_libpq
build_driver
end=$(date +%s)
size="$(du -sh "$sysroot" | cut -f1)"
printf 'built %s in %s s; sysroot %s; libpq %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$((end - start))" "$size" \
    "$(source_version libpq5)" >"$prefix/stamp"
say "done in $((end - start)) s; sysroot $size"
