#!/bin/sh
# Installs every Debian package that building, running, testing, benchmarking
# and fuzzing Ombrix_Evaluation need, and the packages named as arguments
# (scripts/windows.sh and scripts/arm64.sh name their own). Quick when
# everything is already there.
#
#   sh scripts/install-deps.sh --headless   only what the headless build
#                                           (-DOMBRIX_HEADLESS=ON: the
#                                           collector on a Raspberry Pi) and
#                                           its tests need
set -eu

PACKAGES="
build-essential
cmake
ninja-build
pkg-config
qt6-base-dev
qt6-serialport-dev
qt6-qpa-plugins
libqt6sql6-sqlite
libqt6sql6-psql
libpq-dev
libsystemd-dev
postgresql
libmosquitto-dev
mosquitto
openssl
libqcustomplot-dev
qt6-tools-dev
qt6-tools-dev-tools
qt6-l10n-tools
poppler-utils
libgl-dev
fonts-dejavu-core
fonts-liberation
xvfb
xauth
x11-utils
xdotool
xclip
libx11-dev
imagemagick
dbus
at-spi2-core
python3-pyatspi
clang
libclang-rt-14-dev
procps
"

# The headless build and its tests (a Pi without a desktop).
HEADLESS_PACKAGES="
build-essential
cmake
ninja-build
pkg-config
qt6-base-dev
qt6-serialport-dev
libqt6sql6-sqlite
libqt6sql6-psql
libpq-dev
libsystemd-dev
libmosquitto-dev
postgresql
mosquitto
openssl
procps
"
if [ "${1:-}" = "--headless" ]; then
    shift
    PACKAGES="$HEADLESS_PACKAGES"
fi

missing=""
for p in $PACKAGES "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "install-deps: installing$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
