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
#   sh scripts/windows.sh where      prints the toolchain's folder
#   sh scripts/windows.sh wine10     makes the Wine 10 root for the tests that
#                                    receive, if it is not cached (a minute)
#   sh scripts/windows.sh test-wine10  only the tests under Wine 10, on the
#                                    build that "test" left
#   sh scripts/windows.sh postgres   builds the PostgreSQL stage (libpq and
#                                    Qt's driver for it) if it is not cached
#
# The toolchain (Qt, Qt Serial Port, QCustomPlot and SQLite for MinGW-w64,
# built from Debian's source packages) takes most of an hour on two cores.
# It is kept in ~/.cache/ombrix-windows/<hash of its inputs>/ (or under
# $OMBRIX_WINDOWS_CACHE) and built again only when an input changes: the
# recipe in packaging/windows/ or a version of the Debian packages it is
# built from. PostgreSQL's client library and Qt's driver for it are a
# stage of their own (see postgres_dir below): the zip and the tests use it
# where it is cached, and say so where it is not.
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
nsis
"

install_packages() {
    # shellcheck disable=SC2086
    sh scripts/install-deps.sh $WINDOWS_PACKAGES
}

# The toolchain's folder: named after everything it is built from.
toolchain_dir() {
    cache="${OMBRIX_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix-windows}"
    hash="$(
        {
            for f in packaging/windows/build-toolchain.sh packaging/windows/mingw-w64.cmake \
                     packaging/windows/qcustomplot/CMakeLists.txt \
                     packaging/windows/qtserialport-everywhere-src-6.4.2.tar.xz \
                     packaging/windows/qtserialport-iocp-results.patch; do
                cat "$f"
            done
            dpkg-query -W -f='${Package} ${source:Package} ${source:Version}\n' \
                qt6-base-dev qt6-serialport-dev libqcustomplot-dev libsqlite3-0 \
                g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev 2>/dev/null
        } | sha256sum | cut -c1-16
    )"
    if [ -d "$cache/$hash" ]; then
        (cd "$cache/$hash" && pwd -P)
    else
        echo "$cache/$hash"
    fi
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

# --- PostgreSQL: libpq and Qt's driver for it (qsqlpsql.dll), built by
# packaging/windows/build-postgres.sh against the toolchain's Qt into
# <cache>/postgres-<hash>/ (about a minute). Named after its recipe, the
# toolchain's folder and the versions of the Debian packages it is built
# from; the toolchain's own folder and hash stay as they are.
postgres_dir() {
    cache="${OMBRIX_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix-windows}"
    hash="$(
        {
            cat packaging/windows/build-postgres.sh
            basename "$(toolchain_dir)"
            dpkg-query -W -f='${Package} ${source:Package} ${source:Version}\n' \
                libpq5 qt6-base-dev 2>/dev/null
        } | sha256sum | cut -c1-16
    )"
    echo "$cache/postgres-$hash"
}

# The stage's sysroot where it is cached, else nothing.
postgres_sysroot() {
    dir="$(postgres_dir)"
    if [ -f "$dir/stamp" ]; then
        (cd "$dir/sysroot" && pwd -P)
    fi
}

postgres_stage() {
    dir="$(postgres_dir)"
    if [ -f "$dir/stamp" ]; then
        echo "windows: PostgreSQL stage cached in $dir ($(cat "$dir/stamp"))"
        return
    fi
    echo "windows: building the PostgreSQL stage in $dir"
    nice -n 19 sh packaging/windows/build-postgres.sh "$dir" "$(toolchain_dir)"
}

# Says whether the zip and the tests have the PostgreSQL driver.
postgres_say() {
    if [ -n "$(postgres_sysroot)" ]; then
        echo "windows: with PostgreSQL's libpq and Qt's driver from $(postgres_dir)"
    else
        echo "windows: the PostgreSQL stage is not cached (sh scripts/windows.sh postgres builds it):" \
            "the zip has no PostgreSQL driver, and the PostgreSQL tests under Wine are left out"
    fi
}

# The lines of wine-run.sh that let Windows programs find libpq and the
# driver: the stage's DLLs on the search path, its plugins beside Qt's.
postgres_wine_env() {
    pg="$(postgres_sysroot)"
    [ -n "$pg" ] || return 0
    printf '%s\n' "# PostgreSQL's client library and Qt's driver for it (scripts/windows.sh postgres)."
    printf 'export WINEPATH="$WINEPATH"%s\n' "';$(echo "Z:$pg/bin" | tr '/' '\\')'"
    printf 'export WINEQT_PLUGIN_PATH="$WINEQT_PLUGIN_PATH"%s\n' "';$(echo "Z:$pg/plugins" | tr '/' '\\')'"
}

# The Windows PostgreSQL tests' server runs on this side: the Linux build's
# ombrix-test-postgres, built before the tests run.
postgres_test_host() {
    if [ -n "$(postgres_sysroot)" ]; then
        OMBRIX_BUILD_TARGETS="ombrix-test-postgres" sh scripts/build.sh >/dev/null
    fi
}

# --- What Explorer shows of the programs: each has the icon (IDI_ICON1, an
# icon group) and its version information (a VERSION resource with the
# product, the project's version, the company and a description), as the
# folder ships them.
check_resources() {
    version="$(sed -n 's/^project(OmbrixEvaluation VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
    for exe in build-windows/deploy/ombrix-evaluation/ombrix-evaluation.exe \
               build-windows/deploy/ombrix-evaluation/ombrix-history.exe; do
        table="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/The .rsrc Resource Directory/,$p')"
        strings="$(x86_64-w64-mingw32-strings -el "$exe")"
        for want in "name: .*IDI_ICON1" "Entry: ID: 0x000003," "Entry: ID: 0x00000e," "Entry: ID: 0x000010,"; do
            echo "$table" | grep -q "$want" \
                || { echo "windows: $exe has no resource $want (objdump -p)" >&2; exit 1; }
        done
        for want in ProductName Ombrix_Evaluation ProductVersion "$version" CompanyName FileDescription \
                    "$(basename "$exe")"; do
            echo "$strings" | grep -qxF "$want" \
                || { echo "windows: the version information of $exe lacks \"$want\"" >&2; exit 1; }
        done
    done
    echo "windows: icon and version information ($version) in both programs"
}

# --- The per-user installer of the same folder (packaging/windows/installer.sh).
setup_package() {
    rm -f build-windows/ombrix-evaluation-win64-setup.exe
    sh packaging/windows/installer.sh build-windows/deploy/ombrix-evaluation \
        build-windows/ombrix-evaluation-win64-setup.exe
    echo "windows: build-windows/ombrix-evaluation-win64-setup.exe," \
        "$(du -k build-windows/ombrix-evaluation-win64-setup.exe | cut -f1) KiB"
}

# The cross build of the program in build-windows/, with the tests or
# without. Built again from scratch when the toolchain changed.
cross_build() {
    tests="$1"
    sysroot="$(toolchain_dir)/sysroot"
    if [ -f build-windows/CMakeCache.txt ] \
        && ! grep -q "^OMBRIX_WINDOWS_SYSROOT:INTERNAL=$sysroot\$" build-windows/CMakeCache.txt; then
        rm -rf build-windows
    fi
    mkdir -p build-windows
    # The fonts the Linux tests see, for Qt's offscreen platform under Wine:
    # there Qt reads font files from one folder (its FreeType font database,
    # no fontconfig), and without any no text has a size.
    rm -rf build-windows/fonts
    mkdir -p build-windows/fonts
    for f in /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-*.ttf \
             /usr/share/fonts/truetype/dejavu/DejaVuSansMono*.ttf /usr/share/fonts/truetype/liberation/LiberationSans-*.ttf; do
        [ -f "$f" ] && ln -s "$f" build-windows/fonts/
    done
    # Runs a program of this build under Wine (CTest's emulator), with the
    # toolchain's DLLs and plugins and a Wine prefix of the build's own.
    gccdir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
    winpath() { echo "Z:$1" | tr '/' '\\'; }
    cat >build-windows/wine-run.sh <<EOS
#!/bin/sh
# Made by scripts/windows.sh.
export WINEPREFIX="\${OMBRIX_WINEPREFIX:-$root/build-windows/wineprefix}"
export WINEDEBUG="\${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH='$(winpath "$sysroot/bin");$(winpath "$gccdir");$(winpath /usr/x86_64-w64-mingw32/lib)'
# Wine hands a Windows program no variable whose name starts with QT_ (the
# host's Qt settings stay out of Windows programs), but passes WINEQT_x on
# as QT_x: the tests' QT_ settings (QT_QPA_PLATFORM=offscreen above all) go
# that way. Qt's messages go to the error output, as in a console.
for name in \$(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
    eval "export WINE\$name=\"\\\${\$name}\""
done
export WINEQT_PLUGIN_PATH='$(winpath "$sysroot/plugins")'
$(postgres_wine_env)
export WINEQT_FORCE_STDERR_LOGGING=1
export WINEQT_QPA_FONTDIR='$(winpath "$root/build-windows/fonts")'
# No display for the tests (Qt's offscreen platform), unless one is given.
if [ -n "\${OMBRIX_WINE_DISPLAY:-}" ]; then
    export DISPLAY="\$OMBRIX_WINE_DISPLAY"
else
    unset DISPLAY
fi
# A program still running after OMBRIX_WINE_WATCH_S seconds is not just
# ended by CTest's time-out: a record of its threads (the system's view,
# then their stacks from Wine's debugger) is written into
# build-windows/hangs/ first, then it is ended. Host side only: this
# script runs on the Linux machine that drives Wine.
if [ -z "\${OMBRIX_WINE_WATCH_S:-}" ]; then
    exec wine "\$@"
fi
wine "\$@" &
child=\$!
(
    trap 'kill \$nap 2>/dev/null; exit 0' TERM
    sleep "\$OMBRIX_WINE_WATCH_S" &
    nap=\$!
    wait \$nap
    kill -0 \$child 2>/dev/null || exit 0
    exe="\$(basename "\$1")"
    mkdir -p '$root/build-windows/hangs'
    out='$root/build-windows/hangs/'"\$exe-\$(date +%Y%m%d-%H%M%S).txt"
    wpid="\$(timeout 30 winedbg --command "info process" 2>/dev/null \\
        | sed -n "s/^ *=\\{0,1\\}\\([0-9a-f]*\\) .*'\$exe'.*/\\1/p" | head -n 1)"
    {
        echo "\$* still running after \$OMBRIX_WINE_WATCH_S s (Windows process \${wpid:-not found})"
        # What the system says of each thread, before the debugger attaches
        # (and also when it cannot): its state, its wait in the kernel, its
        # system call.
        echo "The process's threads as the system sees them (state, kernel wait, system call):"
        for task in /proc/\$child/task/*; do
            echo "  \$(cat "\$task/comm" 2>/dev/null): \$(sed -n 's/^State:[[:space:]]*//p' "\$task/status" 2>/dev/null)," \\
                "\$(cat "\$task/wchan" 2>/dev/null), \$(cat "\$task/syscall" 2>/dev/null)"
        done
        echo "Its threads' stacks (Wine's debugger):"
        [ -n "\$wpid" ] && timeout 60 winedbg --command "bt all" "0x\$wpid" 2>&1 \\
            | awk -v p="in process \$(printf '%04x' "0x\$wpid") " '/^Backtracing for thread/ { on = index(\$0, p) > 0 } on'
    } >"\$out" 2>&1
    kill -KILL \$child 2>/dev/null
) </dev/null >/dev/null 2>&1 &
watch=\$!
status=0
wait \$child || status=\$?
kill \$watch 2>/dev/null || true
exit \$status
EOS
    chmod +x build-windows/wine-run.sh
    if [ ! -f build-windows/CMakeCache.txt ]; then
        OMBRIX_WINDOWS_PREFIX="$sysroot" cmake -S . -B build-windows -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$sysroot/lib/cmake/Qt6/qt.toolchain.cmake" \
            -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/packaging/windows/mingw-w64.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_BENCH=OFF \
            -DCMAKE_CROSSCOMPILING_EMULATOR="$root/build-windows/wine-run.sh" \
            -DOMBRIX_WINDOWS_SYSROOT:INTERNAL="$sysroot"
    fi
    OMBRIX_WINDOWS_PREFIX="$sysroot" cmake -S . -B build-windows -DOMBRIX_BUILD_TESTS="$tests" \
        -DOMBRIX_WINDOWS_POSTGRES="$(postgres_sysroot)" \
        -DOMBRIX_TEST_POSTGRES_HOST="$root/build/testing/ombrix-test-postgres" >/dev/null
    start=$(date +%s)
    cmake --build build-windows -j "${OMBRIX_WINDOWS_JOBS:-2}"
    echo "windows: program built in $(( $(date +%s) - start )) s"
}

package() {
    sysroot="$(toolchain_dir)/sysroot"
    rm -f build-windows/ombrix-evaluation-win64.zip
    OMBRIX_WINDOWS_POSTGRES="$(postgres_sysroot)" \
        sh packaging/windows/deploy.sh build-windows/ombrix-evaluation.exe "$sysroot" \
        build-windows/deploy/ombrix-evaluation
    (cd build-windows/deploy && zip -q -r -9 ../ombrix-evaluation-win64.zip ombrix-evaluation)
    echo "windows: build-windows/ombrix-evaluation-win64.zip," \
        "$(du -k build-windows/ombrix-evaluation-win64.zip | cut -f1) KiB:"
    (cd build-windows/deploy && find ombrix-evaluation -type f | sort | sed 's/^/  /')
    check_resources
    setup_package
}

# The tests under Wine, then the Windows program end to end under Xvfb
# (the Linux build's end-to-end test drives it, with the Linux simulator).
run_tests() {
    if [ ! -f build-windows/wineprefix/system.reg ]; then
        echo "windows: making the Wine prefix for the tests"
        WINEPREFIX="$root/build-windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
            DISPLAY= wineboot -i
        WINEPREFIX="$root/build-windows/wineprefix" wineserver -w
    fi
    echo "== Windows tests under Wine"
    # A test that hangs under Wine has its threads' stacks written and is
    # ended (see wine-run.sh); when every failed test was such a hang, they
    # run once more. Wine 8 held one up for good once, in CI, in a test
    # that passed in hundreds of runs here. Every hang is printed.
    rm -rf build-windows/hangs
    watch="${OMBRIX_WINE_WATCH_S:-150}" # no test here takes half a minute
    postgres_test_host
    status=0
    OMBRIX_WINE_WATCH_S="$watch" ctest --test-dir build-windows --output-on-failure -j 1 || status=$?
    hangs=0
    for hang in build-windows/hangs/*.txt; do
        [ -f "$hang" ] || continue
        hangs=$((hangs + 1))
        echo "windows: a test hung under Wine ($hang):"
        head -n 200 "$hang"
    done
    if [ "$status" -ne 0 ]; then
        failed="$(cat build-windows/Testing/Temporary/LastTestsFailed.log 2>/dev/null | grep -c . || true)"
        if [ "$hangs" -eq 0 ] || [ "$failed" -ne "$hangs" ]; then
            exit "$status"
        fi
        echo "windows: the $hangs test(s) that hung, once more"
        OMBRIX_WINE_WATCH_S="$watch" ctest --test-dir build-windows --output-on-failure -j 1 --rerun-failed
    fi
    # The main window with Windows' own platform, style and fonts (Wine's),
    # at 100, 125 and 150 %: no control overlaps another or is cut.
    echo "== the main window on Windows' platform under Wine, at 100, 125 and 150 %"
    fifo="$(mktemp -u)"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
    xvfb=$!
    read -r display <"$fifo"
    rm -f "$fifo"
    status=0
    for scale in 1 1.25 1.5; do
        OMBRIX_WINE_DISPLAY=":$display" QT_QPA_PLATFORM=windows QT_SCALE_FACTOR=$scale \
            build-windows/wine-run.sh build-windows/tests/tst_main_window.exe nothingOverlapsOrIsCut \
            || status=1
    done
    kill "$xvfb" 2>/dev/null || true
    [ "$status" -eq 0 ] || { echo "windows: the main window does not fit on Windows' platform" >&2; exit 1; }
    echo "== the Windows program under Wine, end to end"
    OMBRIX_BUILD_TARGETS="tst_end_to_end ombrix-logger-sim" sh scripts/build.sh
    mkdir -p build-windows/shots
    OMBRIX_WINDOWS_ZIP="$root/build-windows/ombrix-evaluation-win64.zip" \
    OMBRIX_WINDOWS_SETUP="$root/build-windows/ombrix-evaluation-win64-setup.exe" \
    OMBRIX_WINDOWS_SHOT="$root/build-windows/shots/wine-readout.png" \
        build/tests/tst_end_to_end windowsBuildUnderWine windowsSetupUnderWine
}

# ---- Wine 10: the Windows program receiving, and Wine's own faces ----
# Wine 8 (Debian 12) never tells Qt Serial Port of received bytes; Wine 10
# (Debian 13) does. Its root (packaging/windows/wine10-root.sh: debootstrap,
# then wine64, gcc and fonts-wine inside) is kept in
# ~/.cache/ombrix-wine10/<hash>/ (or under $OMBRIX_WINE10_CACHE), named by
# its recipe and the debootstrap that makes it; the versions it ended up
# with are in its file "versions". "test" uses it only where it is cached.
wine10_dir() {
    cache="${OMBRIX_WINE10_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix-wine10}"
    hash="$(
        {
            cat packaging/windows/wine10-root.sh
            dpkg-query -W -f='${Package} ${Version}\n' debootstrap 2>/dev/null
        } | sha256sum | cut -c1-16
    )"
    echo "$cache/$hash"
}

wine10_root() {
    dir="$(wine10_dir)"
    if [ -f "$dir/stamp" ]; then
        echo "windows: Wine 10 cached in $dir ($(cat "$dir/stamp"))"
        return
    fi
    sh scripts/install-deps.sh debootstrap
    echo "windows: making the Wine 10 root in $dir (about a minute, 1.7 GB)"
    start=$(date +%s)
    sh packaging/windows/wine10-root.sh "$dir"
    echo "windows: Wine 10 root made in $(( $(date +%s) - start )) s"
}

# Under Wine 10, where it is cached: the main window on Windows' platform
# with Wine's own faces at 100, 125 and 150 %, then the zip receiving from
# the simulator end to end (tests/tst_end_to_end.cpp, the Wine 10 cases).
test_wine10() {
    dir="$(wine10_dir)"
    if [ ! -f "$dir/stamp" ]; then
        echo "windows: SKIPPED the tests under Wine 10 (receiving, the layout with Wine's faces):" \
            "no Wine 10 root cached in $dir; sh scripts/windows.sh wine10 makes it (about a minute)"
        return 0
    fi
    echo "== under Wine 10 ($(cat "$dir/stamp"))"
    start=$(date +%s)
    echo "== the main window with Wine's own faces, at 100, 125 and 150 %"
    sh packaging/windows/wine10-run.sh "$dir/root" sh tests/wine/layout-wine10.sh \
        build-windows/deploy/ombrix-evaluation build-windows/tests/tst_main_window.exe \
        "$(toolchain_dir)/sysroot/bin/Qt6Test.dll" build-windows/shots \
        || { echo "windows: the main window does not fit with Wine's faces" >&2; exit 1; }
    echo "== the Windows program receiving under Wine 10, end to end"
    OMBRIX_BUILD_TARGETS="tst_end_to_end ombrix-logger-sim" sh scripts/build.sh
    OMBRIX_WINDOWS_ZIP="$root/build-windows/ombrix-evaluation-win64.zip" \
    OMBRIX_WINDOWS_SHOT="$root/build-windows/shots/wine10-receiving.png" \
        sh packaging/windows/wine10-run.sh "$dir/root" build/tests/tst_end_to_end receivingUnderWine10
    echo "windows: the tests under Wine 10 took $(( $(date +%s) - start )) s"
}

case "$action" in
    zip)
        install_packages
        toolchain
        postgres_say
        cross_build OFF
        package
        ;;
    test)
        install_packages
        toolchain
        postgres_say
        cross_build ON
        package
        run_tests
        test_wine10
        ;;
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
    where)
        toolchain_dir
        ;;
    wine10)
        wine10_root
        ;;
    test-wine10)
        # Only the tests under Wine 10, on the build "test" left.
        [ -f build-windows/ombrix-evaluation-win64.zip ] \
            || { echo "windows: no build-windows/ombrix-evaluation-win64.zip; run sh scripts/windows.sh test" >&2; exit 2; }
        test_wine10
        ;;
    postgres)
        install_packages
        toolchain
        postgres_stage
        ;;
    *)
        echo "usage: sh scripts/windows.sh [zip|test|toolchain|cached|where|postgres|wine10|test-wine10]" >&2
        exit 2
        ;;
esac
