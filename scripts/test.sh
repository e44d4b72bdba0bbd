#!/bin/sh
# Checks that every include keeps to layers.txt, installs what is needed,
# builds, and runs every test: the plain build, the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of each
# fuzz target.
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"

echo "== layers"
sh scripts/check-layers.sh

sh scripts/install-deps.sh

echo "== tests"
sh scripts/build.sh
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j 2

echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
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
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j 2

if [ -f scripts/fuzz.sh ]; then
    echo "== fuzz targets, short runs"
    sh scripts/fuzz.sh
fi
echo "== all tests passed"
