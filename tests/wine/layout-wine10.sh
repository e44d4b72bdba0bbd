#!/bin/sh
# The main window on Windows' own platform under Wine 10, with the faces
# Wine ships (fonts-wine in the root: its MS Sans Serif, Tahoma and the
# rest), at 100, 125 and 150 %: tst_main_window's nothingOverlapsOrIsCut.
# Run by scripts/windows.sh test under packaging/windows/wine10-run.sh:
#
#   sh tests/wine/layout-wine10.sh DEPLOY TEST_EXE QT_TEST_DLL [SHOTS]
#
# DEPLOY is the program's folder as the zip holds it (Qt, its plugins and
# the MinGW runtime beside the program), TEST_EXE the Windows build of
# tst_main_window, QT_TEST_DLL the Qt Test library it needs as well. With
# SHOTS a folder, a screenshot of the window at each scale is put there.
set -eu
root="${OMBRIX_WINE10_ROOT:?run under packaging/windows/wine10-run.sh}"
deploy="$1"
exe="$2"
testdll="$3"
shots="${4:-}"
work="$root/tmp/layout"
rm -rf "$work"
mkdir -p "$work/app"
cp -r "$deploy/." "$work/app/"
cp "$exe" "$testdll" "$work/app/"
name="$(basename "$exe")"

run() {
    chroot "$root" /usr/bin/env -i --chdir=/tmp/layout/app PATH=/usr/bin:/bin HOME=/root USER=root LANG=C.UTF-8 \
        WINEPREFIX=/tmp/layout/prefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all "$@"
}
run DISPLAY= /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
run /usr/lib/wine/wineserver -w

fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r display <"$fifo"
trap 'kill $xvfb 2>/dev/null || true; run /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
status=0
for scale in 1 1.25 1.5; do
    echo "-- at $scale"
    # Wine hands QT_ variables to Windows programs only as WINEQT_.
    run DISPLAY=":$display" WINEQT_SCALE_FACTOR="$scale" WINEQT_FORCE_STDERR_LOGGING=1 \
        ${shots:+OMBRIX_LAYOUT_SHOT="Z:\\tmp\\layout\\shot-$scale.png"} \
        /usr/lib/wine/wine64 "Z:\\tmp\\layout\\app\\$name" nothingOverlapsOrIsCut || status=1
    if [ -n "$shots" ] && [ -f "$work/shot-$scale.png" ]; then
        mkdir -p "$shots"
        cp "$work/shot-$scale.png" "$shots/wine10-layout-$scale.png"
    fi
done
exit $status
