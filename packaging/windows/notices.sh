#!/bin/sh
# Writes the licences and notices of what the Windows folder ships into it
# (deploy.sh calls it once the folder is gathered):
#
#   sh packaging/windows/notices.sh OUTDIR [POSTGRES_SYSROOT]
#
#   OUTDIR/LICENSE.txt        the tool's own licence (GPL-3.0-or-later)
#   OUTDIR/NOTICES.txt        what ships, its licence, where its source is,
#                             how to put other Qt DLLs in place of these
#   OUTDIR/README.txt         how to start, ports, where settings and
#                             archive are, how to move or remove the tool
#   OUTDIR/licenses/*.txt     the licence texts and Debian's copyright files
#
# Every text comes from a file, never from memory: the tree's LICENSE and
# packaging/windows/README.txt, the licence texts of Debian's base-files
# (/usr/share/common-licenses), the copyright file of the Debian package
# each part is built from (/usr/share/doc/PACKAGE/copyright, of the same
# source version as the toolchain's: its hash holds those versions) and
# PostgreSQL's own COPYRIGHT from its source (the PostgreSQL stage). A file
# that is missing stops the build: nothing ships without its notice. The
# texts get Windows' line ends.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$1"
postgres="${2:-}"
mkdir -p "$out/licenses"

# Copies FILE to DEST with CR LF line ends.
crlf() {
    if [ ! -f "$1" ]; then
        echo "notices: $1 is missing" >&2
        exit 1
    fi
    sed 's/\r$//; s/$/\r/' "$1" >"$2"
}

# "source-package version" of the Debian package that holds a part.
source_of() {
    dpkg-query -W -f='${source:Package} ${source:Version}' "$1"
}

version="$(sed -n 's/^project(OmbrixEvaluation VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

crlf "$root/LICENSE" "$out/LICENSE.txt"
crlf /usr/share/common-licenses/GPL-3 "$out/licenses/GPL-3.0.txt"
crlf /usr/share/common-licenses/LGPL-3 "$out/licenses/LGPL-3.0.txt"
crlf /usr/share/doc/libqt6core6/copyright "$out/licenses/Qt-base.copyright.txt"
crlf /usr/share/doc/libqt6serialport6/copyright "$out/licenses/Qt-serialport.copyright.txt"
crlf /usr/share/doc/libqcustomplot2.1-qt6/copyright "$out/licenses/QCustomPlot.copyright.txt"
crlf /usr/share/doc/libsqlite3-0/copyright "$out/licenses/SQLite.copyright.txt"
crlf /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$out/licenses/GCC-runtime.copyright.txt"
crlf /usr/share/doc/mingw-w64-x86-64-dev/copyright "$out/licenses/MinGW-w64.copyright.txt"
if [ -n "$postgres" ]; then
    crlf "$postgres/share/doc/postgresql/COPYRIGHT" "$out/licenses/PostgreSQL-licence.txt"
    crlf /usr/share/doc/libpq5/copyright "$out/licenses/PostgreSQL.copyright.txt"
fi

qtbase="$(source_of libqt6core6)"
qtserial="$(source_of libqt6serialport6)"
qcp="$(source_of libqcustomplot2.1-qt6)"
sqlite="$(source_of libsqlite3-0)"
gcc="$(source_of gcc-mingw-w64-x86-64-posix-runtime)"
mingw="$(source_of mingw-w64-x86-64-dev)"
pq="$(source_of libpq5)"

tmp="$(mktemp)"
{
    cat <<EOF
Ombrix_Evaluation $version for Windows: what this folder holds
===============================================================

Ombrix_Evaluation itself (ombrix-evaluation.exe, ombrix-history.exe) is free
software under the GNU General Public License, version 3 or (at your
option) any later version: LICENSE.txt. Its source is the tree it was built
from; packaging/windows/ there holds how this folder is made.

The parts it ships, each under its own licence. Each was built from
Debian's source package of the version named (apt-get source NAME=VERSION
on Debian 12, or https://sources.debian.org/src/NAME/VERSION/).

Qt 6 (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, Qt6PrintSupport.dll,
Qt6Sql.dll, Qt6SerialPort.dll and the plugins in platforms\\, styles\\ and
sqldrivers\\)
  Licence: GNU Lesser General Public License, version 3
  (licenses\\LGPL-3.0.txt, which adds to licenses\\GPL-3.0.txt); the
  authors and the licences of the parts Qt holds (zlib, PCRE2, FreeType,
  HarfBuzz, libpng, libjpeg, double-conversion and others) are in Debian's
  copyright files licenses\\Qt-base.copyright.txt and
  licenses\\Qt-serialport.copyright.txt.
  Source: $qtbase and $qtserial,
  configured as packaging/windows/build-toolchain.sh of the tool's source
  says (MinGW-w64, GCC 12, posix threads).
  Replacing Qt: the program loads Qt from these DLLs when it starts. To use
  a Qt of your own (changed or rebuilt from that source), build Qt 6.4 for
  64-bit MinGW-w64 with the same compiler and put your Qt6*.dll in place
  of those beside the program, and your plugins in place of those in
  platforms\\, styles\\ and sqldrivers\\; nothing else changes.

QCustomPlot (qcustomplotqt6.dll)
  Licence: GNU General Public License, version 3 or later
  (licenses\\GPL-3.0.txt, licenses\\QCustomPlot.copyright.txt).
  Source: $qcp.

SQLite (libsqlite3-0.dll)
  In the public domain (licenses\\SQLite.copyright.txt).
  Source: $sqlite.

EOF
    if [ -n "$postgres" ]; then
        cat <<EOF
PostgreSQL's client library libpq (libpq.dll), for Qt's driver
sqldrivers\\qsqlpsql.dll
  Licence: the PostgreSQL Licence (licenses\\PostgreSQL-licence.txt, from
  its source; Debian's licenses\\PostgreSQL.copyright.txt).
  Source: $pq, the client library alone, built as
  packaging/windows/build-postgres.sh says (without OpenSSL).

EOF
    else
        cat <<EOF
No PostgreSQL driver: this build has neither Qt's sqldrivers\\qsqlpsql.dll
nor PostgreSQL's libpq.dll, so its archive can only be an SQLite file.

EOF
    fi
    cat <<EOF
The MinGW-w64 runtime (libstdc++-6.dll, libgcc_s_seh-1.dll from GCC;
libwinpthread-1.dll from MinGW-w64's winpthreads)
  GCC's runtime libraries: GNU General Public License, version 3, with the
  GCC Runtime Library Exception, version 3.1 (both in
  licenses\\GCC-runtime.copyright.txt); winpthreads: the MIT ("expat")
  licence and others named in licenses\\MinGW-w64.copyright.txt.
  Source: $gcc and $mingw.
EOF
} >"$tmp"
crlf "$tmp" "$out/NOTICES.txt"
rm -f "$tmp"

# README.txt: the text of packaging/windows/README.txt, with the version and
# what this build holds of PostgreSQL.
if [ -n "$postgres" ]; then
    pgline="This build has the PostgreSQL driver (sqldrivers\\\\qsqlpsql.dll, libpq.dll)."
else
    pgline="This build has no PostgreSQL driver: the archive can only be an SQLite file."
fi
tmp="$(mktemp)"
sed -e "s/@VERSION@/$version/g" -e "s/@POSTGRES@/$pgline/" "$here/README.txt" >"$tmp"
crlf "$tmp" "$out/README.txt"
rm -f "$tmp"
