#!/bin/sh
# Wine 10 for the Windows tests that receive: a Debian 13 ("trixie") root of
# its own, made with debootstrap and run with chroot (scripts/windows.sh
# wine10 calls this; packaging/windows/wine10-run.sh runs programs in it).
#
#   sh packaging/windows/wine10-root.sh DIR
#
# leaves DIR/root (the root), DIR/versions (every package in it with its
# version) and DIR/stamp (written last: the root is complete). Debian 12's
# Wine 8 cannot tell Qt Serial Port of received bytes (its asynchronous
# serial wait never reaches an I/O completion port); Wine 10 can. Trixie is
# never added to this system's own package sources: debootstrap fetches
# its packages into the new root alone.
#
# The root holds wine64 (Wine 10, 64-bit only), gcc and libc6-dev (the tests
# build their small preloaded library for Wine's processes with them, in
# the root, against its C library) and fonts-wine (Wine's own faces, among
# them its MS Sans Serif and Tahoma: the window's layout is measured with
# those). About 1.4 GB; 20 s for debootstrap and 15 s for the packages on a
# machine close to a Debian mirror.
set -eu
dir="$1"
mirror="${OMBRIX_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
packages="wine64 gcc libc6-dev fonts-wine"

mkdir -p "$dir"
dir="$(cd "$dir" && pwd -P)"
rm -rf "$dir/root.new" "$dir/stamp"
debootstrap --variant=minbase trixie "$dir/root.new" "$mirror"

# apt inside the root, in a mount namespace of its own: the bind mounts
# vanish with it, whichever way it ends; the trap unmounts them first.
# shellcheck disable=SC2016
unshare --mount --propagation private sh -eu -c '
    root="$1"
    packages="$2"
    trap "umount \"\$root/dev/pts\" \"\$root/dev\" \"\$root/proc\" 2>/dev/null || true" EXIT
    mount --bind /proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    # The host resolves names for the root.
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get -q update
    # shellcheck disable=SC2086
    chroot "$root" env DEBIAN_FRONTEND=noninteractive \
        apt-get -q -y install --no-install-recommends $packages
    chroot "$root" apt-get clean
' sh "$dir/root.new" "$packages"

chroot "$dir/root.new" dpkg-query -W -f='${Package} ${Version}\n' | sort >"$dir/versions.new"
rm -rf "$dir/root"
mv "$dir/root.new" "$dir/root"
mv "$dir/versions.new" "$dir/versions"
wine="$(sed -n 's/^wine64 //p' "$dir/versions")"
fonts="$(sed -n 's/^fonts-wine //p' "$dir/versions")"
echo "Wine $wine, fonts-wine $fonts, $(wc -l <"$dir/versions") packages, built $(date -u +%Y-%m-%dT%H:%M:%SZ)" \
    >"$dir/stamp"
cat "$dir/stamp"
