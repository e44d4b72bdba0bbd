#!/bin/sh
# Installs a build into a folder of its own and checks that everything an
# owner starts is there: the three programs (and the simulator and the
# collector), a desktop entry for the program and one for the history
# window, each naming an installed program and having its German name, and
# the icon in the usual sizes.
#
#   sh scripts/check-install.sh [build folder]     (default: build)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT INT TERM
cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
failed=0
# install_manifest.txt lists every file installed, so that they can be
# removed again.
listed=$(grep -c "^$prefix/" "$build/install_manifest.txt" || true)
found=$(find "$prefix" -type f | wc -l)
if [ "$listed" -ne "$found" ]; then
    echo "check-install: install_manifest.txt lists $listed files, $found were installed" >&2
    failed=1
fi
need() {
    if [ ! -e "$prefix/$1" ]; then
        echo "check-install: missing $1" >&2
        failed=1
    fi
}
programs="ombrix-evaluation ombrix-history ombrix-archive-gen ombrix-logger-sim"
# The collector is built only where libmosquitto is.
if [ -e "$build/collector/ombrix-collector" ]; then
    programs="$programs ombrix-collector"
fi
for program in $programs; do
    need "bin/$program"
    [ -x "$prefix/bin/$program" ] || { echo "check-install: bin/$program is not executable" >&2; failed=1; }
done
for size in 16 24 32 48 64 128 256; do
    need "share/icons/hicolor/${size}x${size}/apps/ombrix-evaluation.png"
done
for entry in ombrix-evaluation ombrix-history; do
    file="$prefix/share/applications/$entry.desktop"
    need "share/applications/$entry.desktop"
    [ -f "$file" ] || continue
    grep -qx "Exec=$prefix/bin/$entry" "$file" || { echo "check-install: $entry.desktop does not start $prefix/bin/$entry" >&2; failed=1; }
    for key in 'Name\[de\]' 'Comment\[de\]' 'Icon=ombrix-evaluation'; do
        grep -q "^$key" "$file" || { echo "check-install: $entry.desktop has no $key" >&2; failed=1; }
    done
    if command -v desktop-file-validate > /dev/null 2>&1; then
        desktop-file-validate "$file" || failed=1
    fi
done
# The programs that run without a window answer at all.
"$prefix/bin/ombrix-archive-gen" --help > /dev/null || { echo "check-install: ombrix-archive-gen --help failed" >&2; failed=1; }
QT_QPA_PLATFORM=offscreen "$prefix/bin/ombrix-history" --help > /dev/null ||
    { echo "check-install: ombrix-history --help failed" >&2; failed=1; }
if [ "$failed" -eq 0 ]; then
    echo "check-install: all in place under a prefix:"
    (cd "$prefix" && find . -type f | sort | sed 's|^\./|  |')
fi
exit "$failed"
