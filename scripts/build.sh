#!/bin/sh
# Configures and builds Ombrix_Evaluation in build/ (Release with debug info).
# OMBRIX_BUILD_TARGETS names the targets to build (default: all).
set -eu
cd "$(dirname "$0")/.."
generator=""
if command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
fi
if [ ! -f build/CMakeCache.txt ]; then
    # shellcheck disable=SC2086
    cmake -S . -B build $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=""
for t in ${OMBRIX_BUILD_TARGETS:-}; do
    targets="$targets --target $t"
done
# shellcheck disable=SC2086
cmake --build build -j "$(nproc)" $targets
