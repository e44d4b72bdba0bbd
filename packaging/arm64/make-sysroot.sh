#!/bin/sh
# Makes the arm64 (Debian 12) sysroot for the headless cross build in the
# folder given: the packages of packaging/arm64/packages.txt and all they
# depend on, downloaded as arm64 .debs and unpacked with dpkg -x (nothing
# is installed, no maintainer script runs).
#
# apt works on a state of its own in the folder (package lists, cache, an
# empty dpkg status, arm64 as its only architecture) with the machine's
# sources: the machine's dpkg architectures, package lists and installed
# packages stay as they are, and no dpkg lock of the machine is taken. The
# downloads are written by the user who runs this (no sandbox user).
set -eu
out="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$out.partial"
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/dpkg" "$work/sysroot"
: >"$work/apt/dpkg/status"
apt_arm64() {
    apt-get -q -o APT::Sandbox::User=root \
        -o APT::Architecture=arm64 -o APT::Architectures::=arm64 \
        -o Dir::State::Lists="$work/apt/lists" \
        -o Dir::Cache="$work/apt/cache" -o Dir::Cache::archives="$work/apt/cache/archives" \
        -o Dir::State::status="$work/apt/dpkg/status" \
        "$@"
}
packages="$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/packages.txt")"
apt_arm64 update
# shellcheck disable=SC2086
apt_arm64 install --download-only --no-install-recommends -y $packages
count=0
for deb in "$work"/apt/cache/archives/*.deb; do
    dpkg -x "$deb" "$work/sysroot"
    dpkg-deb -f "$deb" Package Version | paste -sd' ' >>"$work/packages"
    count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "arm64: no package was downloaded" >&2; exit 1; }

# Absolute symbolic links (libfoo.so -> /lib/aarch64-linux-gnu/libfoo.so.1)
# point into the build machine: made relative, into the sysroot.
find "$work/sysroot" -type l | while IFS= read -r link; do
    target="$(readlink "$link")"
    case "$target" in
        /*) ;;
        *) continue ;;
    esac
    rel="${link#"$work/sysroot/"}"
    up="$(printf '%s\n' "$rel" | awk -F/ '{ s = ""; for (i = 1; i < NF; i++) s = s "../"; print s }')"
    ln -sfn "$up${target#/}" "$link"
done
# Debian 12 merges /lib into /usr/lib on installed systems; dpkg -x keeps
# both apart, which the compiler and qemu (-L) take as they are.

downloaded="$(du -sm "$work/apt/cache/archives" | cut -f1)"
rm -rf "$work/apt"
mv "$work/sysroot" "$work/sysroot.tmp"
rm -rf "$out"
mkdir -p "$out"
mv "$work/sysroot.tmp" "$out/sysroot"
mv "$work/packages" "$out/packages"
rmdir "$work"
echo "$count packages ($downloaded MiB of .debs), $(du -sm "$out/sysroot" | cut -f1) MiB unpacked, made $(date -u +%Y-%m-%dT%H:%MZ)" >"$out/stamp"
