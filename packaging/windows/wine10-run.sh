#!/bin/sh
# Runs a command of this machine beside the Wine 10 root that
# packaging/windows/wine10-root.sh made:
#
#   sh packaging/windows/wine10-run.sh ROOT COMMAND [ARGS...]
#
# The command runs in a mount namespace of its own, in which ROOT has this
# machine's /proc, /dev (with /dev/pts: the simulator's pseudo-terminals)
# and /tmp/.X11-unix (Xvfb's sockets), and an empty /tmp of its own (a
# tmpfs: Wine prefixes and test folders go there, and the cached root is
# never written). OMBRIX_WINE10_ROOT names ROOT for the command, which
# starts Windows programs with `chroot ROOT ... /usr/lib/wine/wine64`. The
# mounts are undone when the command ends (a trap), and go with the
# namespace whatever way it ends.
set -eu
root="$(cd "$1" && pwd -P)"
shift
[ -x "$root/usr/lib/wine/wine64" ] || { echo "wine10-run: no Wine 10 in $root" >&2; exit 2; }
mkdir -p /tmp/.X11-unix
# shellcheck disable=SC2016
exec unshare --mount --propagation private sh -eu -c '
    root="$1"
    shift
    undo() {
        umount -R "$root/tmp" 2>/dev/null || true
        umount -R "$root/dev" 2>/dev/null || true
        umount "$root/proc" 2>/dev/null || true
    }
    trap undo EXIT
    trap "exit 130" INT
    trap "exit 143" TERM
    mount --bind /proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o size=8g,mode=1777 ombrix-wine10 "$root/tmp"
    mkdir -p "$root/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    status=0
    OMBRIX_WINE10_ROOT="$root" "$@" || status=$?
    exit $status
' sh "$root" "$@"
