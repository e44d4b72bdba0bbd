#!/bin/sh
# Gathers the Windows program (and the history window, ombrix-history.exe,
# where it was built beside it) and every DLL and plugin they load into one
# folder, the layout Qt finds on its own beside the program, with the
# licences, the notices and README.txt (notices.sh):
#
#   sh packaging/windows/deploy.sh EXE SYSROOT OUTDIR
#
# The DLLs come from the toolchain (Qt, QCustomPlot, SQLite), from the
# PostgreSQL stage where OMBRIX_WINDOWS_POSTGRES names its sysroot (libpq,
# Qt's PostgreSQL driver) and from MinGW-w64 (libstdc++, libgcc,
# winpthread); those of Windows itself are left out. Each is found by
# following the import tables of the programs and the plugins (objdump), so
# nothing they need is missed and nothing else comes along.
set -eu
exe="$1"
sysroot="$2"
out="$3"
objdump=x86_64-w64-mingw32-objdump
strip=x86_64-w64-mingw32-strip
gccdir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
search="$sysroot/bin $gccdir /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin"
postgres="${OMBRIX_WINDOWS_POSTGRES:-}"

rm -rf "$out"
mkdir -p "$out/platforms" "$out/sqldrivers" "$out/styles"
cp "$exe" "$out/"
history="$(dirname "$exe")/ombrix-history.exe"
if [ -f "$history" ]; then
    cp "$history" "$out/"
fi
cp "$sysroot/plugins/platforms/qwindows.dll" "$out/platforms/"
cp "$sysroot/plugins/sqldrivers/qsqlite.dll" "$out/sqldrivers/"
cp "$sysroot/plugins/styles/qwindowsvistastyle.dll" "$out/styles/"
if [ -n "$postgres" ]; then
    cp "$postgres/plugins/sqldrivers/qsqlpsql.dll" "$out/sqldrivers/"
    search="$postgres/bin $search"
fi

find_dll() {
    for d in $search; do
        # Windows names are matched without regard to case.
        f="$(find "$d" -maxdepth 1 -iname "$1" 2>/dev/null | head -n 1)"
        if [ -n "$f" ]; then
            echo "$f"
            return
        fi
    done
}

queue="$(find "$out" -name '*.exe' -o -name '*.dll')"
seen=""
while [ -n "$queue" ]; do
    next=""
    for bin in $queue; do
        for dll in $($objdump -p "$bin" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
            case " $seen " in *" $dll "*) continue ;; esac
            seen="$seen $dll"
            found="$(find_dll "$dll")"
            if [ -n "$found" ] && [ ! -f "$out/$(basename "$found")" ]; then
                cp "$found" "$out/"
                next="$next $out/$(basename "$found")"
            fi
        done
    done
    queue="$next"
done
find "$out" -name '*.exe' -o -name '*.dll' | xargs $strip --strip-unneeded
sh "$(dirname "$0")/notices.sh" "$out" "$postgres"
# Windows does not tell names apart by case: two such files would be one.
same="$(cd "$out" && find . | tr '[:upper:]' '[:lower:]' | sort | uniq -d)"
if [ -n "$same" ]; then
    echo "deploy: names that differ only by case: $same" >&2
    exit 1
fi
