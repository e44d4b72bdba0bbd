#!/bin/sh
# Builds the libFuzzer targets in build-fuzz/ (clang, OMBRIX_FUZZ=ON) and
# runs each of them: first every saved regression input once, then fuzzing
# for a given time, starting from the seed corpus in fuzz/corpus/<target>/.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS  fuzzing time per target (default 20, for CI); 0 runs only the
#            seeds and the regression inputs
#   TARGET   fuzz_receive, fuzz_text, fuzz_settings (default: all three)
#
# Environment:
#   OMBRIX_FUZZ_BUILD   build folder (default build-fuzz)
#   OMBRIX_FUZZ_WORK    folder for the working corpora, crash inputs and logs;
#                       kept afterwards (default: a scratch folder under
#                       TMPDIR, removed when nothing was found)
#   OMBRIX_FUZZ_FLAGS   further libFuzzer flags, such as -jobs=2 or -seed=1
#
# New corpus entries go to the working folder, never into the repository.
# Exits non-zero when any target finds a crash, a leak, undefined
# behaviour, a broken invariant, a time-out or excess memory. Needs no
# display: Qt runs on its offscreen platform.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-20}
[ $# -gt 0 ] && shift
targets=${*:-"fuzz_receive fuzz_text fuzz_settings"}
build=${OMBRIX_FUZZ_BUILD:-build-fuzz}

case "$seconds" in
    ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
for t in $targets; do
    case "$t" in
        fuzz_receive|fuzz_text|fuzz_settings) ;;
        *) echo "fuzz.sh: unknown target '$t'" >&2; exit 2 ;;
    esac
done

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DOMBRIX_FUZZ=ON -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_BENCH=OFF
fi
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j2

if [ -n "${OMBRIX_FUZZ_WORK:-}" ]; then
    work=$OMBRIX_FUZZ_WORK
    mkdir -p "$work"
    keep=1
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-fuzz.XXXXXX")
    keep=0
fi
work=$(cd "$work" && pwd)
mkdir -p "$work/tmp" "$work/artifacts"

# Qt on its offscreen platform; the targets' own scratch folders go below
# the working folder.
export QT_QPA_PLATFORM=offscreen
export TMPDIR="$work/tmp"
export XDG_RUNTIME_DIR="$work/tmp"
# Undefined behaviour stops the run (the targets set the same defaults).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# A single input must finish within 10 s; 2 GB leaves room for Qt, ASan's
# quarantine and the corpus.
common="-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1"

failed=""
for t in $targets; do
    bin="$root/$build/fuzz/$t"
    name=${t#fuzz_}
    dict=""
    [ -f "fuzz/$t.dict" ] && dict="-dict=$root/fuzz/$t.dict"
    log="$work/$t.log"
    : >"$log"

    # Saved regression inputs: each runs once and must pass.
    regressions=$(find "$root/fuzz/regressions/$name" -type f ! -name '*.md' 2>/dev/null | sort)
    if [ -n "$regressions" ]; then
        echo "== $t: $(echo "$regressions" | wc -l) regression inputs"
        # shellcheck disable=SC2086
        if ! (cd "$work" && "$bin" $common -artifact_prefix="$work/artifacts/$t-" $regressions) \
            >"$work/$t.regressions.log" 2>&1; then
            echo "!! $t: a regression input fails; see $work/$t.regressions.log" >&2
            grep -E 'ERROR:|invariant broken|SUMMARY|Running:' "$work/$t.regressions.log" | tail -n 8 >&2 || true
            failed="$failed $t"
            continue
        fi
    fi

    corpus="$work/corpus/$name"
    mkdir -p "$corpus"
    cp -p "$root/fuzz/corpus/$name/"* "$corpus/" 2>/dev/null || true
    if [ "$seconds" -eq 0 ]; then
        echo "== $t: seed corpus only"
        flags="-runs=0"
    else
        echo "== $t: fuzzing for $seconds s"
        flags="-max_total_time=$seconds"
    fi
    # shellcheck disable=SC2086
    # From the working folder, where libFuzzer puts its files (fuzz-N.log
    # with -jobs).
    if (cd "$work" && "$bin" $common $flags $dict -artifact_prefix="$work/artifacts/$t-" \
        ${OMBRIX_FUZZ_FLAGS:-} "$corpus") >>"$log" 2>&1; then
        grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" \
            | sed "s/^/   /" || true
    else
        echo "!! $t: finding; see $log and $work/artifacts/" >&2
        grep -E 'ERROR:|invariant broken|SUMMARY|Test unit written' "$log" | head -n 8 >&2 || true
        failed="$failed $t"
    fi
done

if [ -n "$failed" ]; then
    echo "fuzz.sh: findings in:$failed (logs and inputs in $work)" >&2
    exit 1
fi
if [ "$keep" -eq 0 ]; then
    rm -rf "$work"
else
    echo "fuzz.sh: corpora and logs in $work"
fi
echo "fuzz.sh: no findings"
