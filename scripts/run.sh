#!/bin/sh
# Installs what is needed, builds, and starts the tool.
#
#   sh scripts/run.sh             demo: the tool wired to a simulated logger
#   sh scripts/run.sh --days N    demo whose read-out holds N days (1 to 126, default 90)
#   sh scripts/run.sh --real      the tool on its own, for a logger on a real port
set -eu
cd "$(dirname "$0")/.."

real=0
days=90
while [ $# -gt 0 ]; do
    case "$1" in
        --real) real=1 ;;
        --days)
            [ $# -ge 2 ] || { echo "run: --days needs a number of days (1 to 126)" >&2; exit 2; }
            days=$2
            shift ;;
        --days=*) days=${1#--days=} ;;
        -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run: unknown option '$1' (try --help)" >&2; exit 2 ;;
    esac
    shift
done
case "$days" in
    ''|*[!0-9]*) echo "run: --days needs a number of days (1 to 126), not '$days'" >&2; exit 2 ;;
esac
if [ "$days" -lt 1 ] || [ "$days" -gt 126 ]; then
    echo "run: --days needs a number of days (1 to 126), not '$days'" >&2
    exit 2
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display (DISPLAY is not set); start it from a desktop session," >&2
    echo "     or under a virtual one: xvfb-run -a -s '-screen 0 1280x1024x24' sh scripts/run.sh" >&2
    exit 1
fi

sh scripts/install-deps.sh
# What the demo and the README's history section need: the program, the
# simulated logger, the history window on its own and the archive generator
# (the tests and benchmarks are built by scripts/test.sh).
echo "run: building the program, the simulated logger, ombrix-history and ombrix-archive-gen in build/ (the first time takes a few minutes) ..."
OMBRIX_BUILD_TARGETS="ombrix-evaluation ombrix-logger-sim ombrix-history ombrix-archive-gen" sh scripts/build.sh
echo "run: built"

if [ "$real" -eq 1 ]; then
    exec ./build/ombrix-evaluation
fi

# The demo: a copy of the program in build/demo with a settings file that
# maps COM2 to the simulator's pseudo-terminal and selects it, so the port
# opens at start-up.
demo="$(pwd)/build/demo"
mkdir -p "$demo"
cp build/ombrix-evaluation "$demo/ombrix-evaluation"
link="$demo/ttyLOGGER"
# Only the two lines the demo needs are set; whatever else the settings
# file holds (an owner's [Plant] or [Archive], the window's own) is kept.
ini="$demo/ombrix-evaluation.INI"
if [ -f "$ini" ]; then
    awk -v link="$link" '
        function key(line) { sub(/\r$/, "", line); sub(/=.*/, "", line); return tolower(line) }
        function close_section() {
            if (section == "comport" && !comport) { printf "DeviceName=COM2\r\n"; comport = 1 }
            if (section == "ports" && !ports) { printf "COM2=%s\r\n", link; ports = 1 }
        }
        /^\[/ {
            close_section()
            section = tolower($0); sub(/\r$/, "", section); gsub(/^\[|\]$/, "", section)
            print; next
        }
        section == "comport" && key($0) == "devicename" { next }
        section == "ports" && key($0) == "com2" { next }
        { print }
        END {
            close_section()
            if (!comport) printf "[Comport]\r\nDeviceName=COM2\r\n"
            if (!ports) printf "[Ports]\r\nCOM2=%s\r\n", link
        }' "$ini" > "$ini.new"
    mv "$ini.new" "$ini"
else
    printf '[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=%s\r\n' "$link" > "$ini"
fi

build/tools/logger-sim/ombrix-logger-sim --link "$link" --days "$days" > "$demo/logger-sim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT INT TERM
tries=0
until grep -q '^ready ' "$demo/logger-sim.log" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$sim" 2>/dev/null; then
        echo "run: the simulated logger did not start:" >&2
        cat "$demo/logger-sim.log" >&2
        exit 1
    fi
    sleep 0.1
done
echo "demo: simulated logger on $link, selected as COM2"
echo "demo: what the logger receives is logged in $demo/logger-sim.log"
"$demo/ombrix-evaluation"
