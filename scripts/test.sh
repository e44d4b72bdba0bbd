#!/bin/sh
# Checks that every include keeps to layers.txt, installs what is needed,
# builds, and runs every test: the plain build, the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of each
# fuzz target.
#
#   sh scripts/test.sh           everything (what CI runs)
#   sh scripts/test.sh --quick   the plain build and its tests only: the
#                                loop a developer runs between changes
#
# CTest runs as many tests at once as the machine has processors, at most
# 8, in both builds: many tests wait for real time (the line's pace, a
# child program, a server starting) and should not starve each other on a
# large machine. OMBRIX_TEST_JOBS sets another number (fewer on a machine
# others use too).
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"

usage() {
    echo "usage: sh scripts/test.sh [--quick]"
}

quick=0
if [ $# -gt 1 ]; then
    usage >&2
    exit 2
fi
case "${1:-}" in
    "") ;;
    --quick) quick=1 ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        echo "test.sh: unknown option: $1" >&2
        usage >&2
        exit 2
        ;;
esac

if [ -n "${OMBRIX_TEST_JOBS:-}" ]; then
    case "$OMBRIX_TEST_JOBS" in
        *[!0-9]* | 0*)
            echo "test.sh: OMBRIX_TEST_JOBS must be a number of 1 or more, not '$OMBRIX_TEST_JOBS'" >&2
            exit 2
            ;;
    esac
    jobs="$OMBRIX_TEST_JOBS"
else
    jobs="$(nproc 2>/dev/null || echo 2)"
    if [ "$jobs" -gt 8 ]; then
        jobs=8
    fi
fi

echo "== layers"
sh scripts/check-layers.sh

sh scripts/install-deps.sh

echo "== tests ($jobs at once)"
sh scripts/build.sh
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs"

# Root may write files marked read-only and open ports held exclusively:
# run as root, the archive's tests also run as an ordinary user (nobody),
# for whom those faults are real.
if [ "$(id -u)" -eq 0 ] && [ "$quick" -eq 0 ]; then
    if command -v runuser >/dev/null 2>&1 && id nobody >/dev/null 2>&1 \
        && runuser -u nobody -- test -x "$root/build/tests/tst_window_archive"; then
        echo "== the archive's tests as an ordinary user (nobody)"
        home="$(mktemp -d)"
        chown nobody "$home"
        failed=0
        for t in tst_window_archive tst_archive_sqlite; do
            runuser -u nobody -- env HOME="$home" QT_QPA_PLATFORM=offscreen "$root/build/tests/$t" \
                >"$home/$t.log" 2>&1 &
        done
        wait
        for t in tst_window_archive tst_archive_sqlite; do
            if grep -q "^Totals: .* 0 failed" "$home/$t.log"; then
                echo "$t as nobody: $(grep '^Totals' "$home/$t.log")"
            else
                echo "$t as nobody FAILED:" >&2
                grep -E "^FAIL|Loc:|Actual|Expected" "$home/$t.log" >&2 || tail -20 "$home/$t.log" >&2
                failed=1
            fi
        done
        rm -rf "$home"
        [ "$failed" -eq 0 ] || exit 1
    else
        echo "== SKIPPED the archive's tests as an ordinary user: no runuser, no user nobody, or nobody cannot reach $root/build"
    fi
fi

if [ "$quick" -eq 1 ]; then
    echo "== plain tests passed (--quick: no sanitizer build, no fuzzing)"
    exit 0
fi

echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer ($jobs at once)"
generator=""
if command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
fi
if [ ! -f build-asan/CMakeCache.txt ]; then
    # shellcheck disable=SC2086
    cmake -S . -B build-asan $generator -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON -DOMBRIX_BUILD_BENCH=OFF
fi
cmake --build build-asan -j "$(nproc)"
# intercept_tls_get_addr=0: GCC 12's LeakSanitizer now and then crashes
# at the end of a test ("Tracer caught signal 11") while it reads the
# dynamic thread-local storage of a library a Qt plugin loaded (libpq's);
# without following dynamic TLS it does not (1 crash in 8 runs of
# tst_history_window under load, none in 16 without).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 \
UBSAN_OPTIONS=print_stacktrace=1 \
LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -f scripts/fuzz.sh ]; then
    echo "== fuzz targets, short runs"
    sh scripts/fuzz.sh
fi
echo "== all tests passed"
