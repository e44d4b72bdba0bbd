#!/bin/sh
# Installs what is needed, builds, and starts the tool.
#
#   sh scripts/run.sh          demo: the tool wired to a simulated logger
#   sh scripts/run.sh --real   the tool on its own, for a logger on a real port
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display (DISPLAY is not set); start it from a desktop session," >&2
    echo "     or under a virtual one: xvfb-run -s '-screen 0 1280x1024x24' sh scripts/run.sh" >&2
    exit 1
fi

if [ "${1:-}" = "--real" ]; then
    exec ./build/ombrix-evaluation
fi

# The demo: a copy of the program in build/demo with a settings file that
# maps COM2 to the simulator's pseudo-terminal and selects it, so the port
# opens at start-up.
demo="$(pwd)/build/demo"
mkdir -p "$demo"
cp build/ombrix-evaluation "$demo/ombrix-evaluation"
link="$demo/ttyLOGGER"
printf '[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=%s\r\n' "$link" > "$demo/ombrix-evaluation.INI"

build/tools/logger-sim/ombrix-logger-sim --link "$link" --days 90 > "$demo/logger-sim.log" 2>&1 &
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
