#!/bin/sh
# The headless collector for a Raspberry Pi (arm64, Debian 12 or Raspberry
# Pi OS 12), cross-built on Debian and tested under qemu.
#
#   sh scripts/arm64.sh sysroot   installs the packages, makes the arm64
#                                 sysroot if it is not cached
#   sh scripts/arm64.sh build     the sysroot, then the cross build of the
#                                 headless program and its tests in
#                                 build-arm64/ (-DOMBRIX_HEADLESS=ON)
#   sh scripts/arm64.sh test      the build, then its tests and
#                                 ombrix-collector --version and --help
#                                 under qemu-aarch64-static; when the sysroot
#                                 is not cached: says so and skips (exit 0)
#   sh scripts/arm64.sh cached    exits 0 when the sysroot is cached, and
#                                 says whether it is
#   sh scripts/arm64.sh where     prints the sysroot's folder
#
# The sysroot (the arm64 .debs of packaging/arm64/packages.txt and what they
# depend on, about 200 MB to download) is kept in
# ~/.cache/ombrix-arm64/<hash of its recipe and package list>/ (or under
# $OMBRIX_ARM64_CACHE) and made again only when one of them changes.
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"
action="${1:-build}"

ARM64_PACKAGES="
g++-aarch64-linux-gnu
qemu-user-static
"

install_packages() {
    # shellcheck disable=SC2086
    sh scripts/install-deps.sh $ARM64_PACKAGES
}

# The sysroot's folder: named after what it is made from.
cache_dir() {
    cache="${OMBRIX_ARM64_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix-arm64}"
    hash="$(cat packaging/arm64/make-sysroot.sh packaging/arm64/packages.txt | sha256sum | cut -c1-16)"
    echo "$cache/$hash"
}

is_cached() {
    [ -f "$(cache_dir)/stamp" ] && [ -d "$(cache_dir)/sysroot" ]
}

sysroot() {
    dir="$(cache_dir)"
    if is_cached; then
        echo "arm64: sysroot cached in $dir ($(cat "$dir/stamp"))"
        return
    fi
    echo "arm64: making the sysroot in $dir"
    start=$(date +%s)
    sh packaging/arm64/make-sysroot.sh "$dir"
    echo "arm64: sysroot made in $(( $(date +%s) - start )) s ($(cat "$dir/stamp"))"
}

# The cross build in build-arm64/, made again from scratch when the sysroot
# changed.
cross_build() {
    sysroot="$(cache_dir)/sysroot"
    if [ -f build-arm64/CMakeCache.txt ] \
        && ! grep -q "^OMBRIX_ARM64_SYSROOT:PATH=$sysroot\$" build-arm64/CMakeCache.txt; then
        rm -rf build-arm64
    fi
    mkdir -p build-arm64
    # Runs a test of this build under qemu (CTest's emulator), with the
    # sysroot's loader, libraries and Qt plugins (qemu's -L finds files of
    # the sysroot, but Qt lists its plugin folder), and its child processes
    # started the way qemu can run them (packaging/arm64/qemu-fork.c).
    aarch64-linux-gnu-gcc --sysroot="$sysroot" -shared -fPIC -O2 -Wall \
        -o build-arm64/qemu-fork.so packaging/arm64/qemu-fork.c -ldl
    cat >build-arm64/qemu-run.sh <<EOS
#!/bin/sh
# Made by scripts/arm64.sh.
export QT_PLUGIN_PATH='$sysroot/usr/lib/aarch64-linux-gnu/qt6/plugins'
export OMBRIX_QEMU_SYSROOT='$sysroot'
export OMBRIX_QEMU_PRELOAD='$root/build-arm64/qemu-fork.so'
exec qemu-aarch64-static -L '$sysroot' -E LD_PRELOAD='$root/build-arm64/qemu-fork.so' "\$@"
EOS
    chmod +x build-arm64/qemu-run.sh
    if [ ! -f build-arm64/CMakeCache.txt ]; then
        cmake -S . -B build-arm64 -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$root/packaging/arm64/aarch64-linux-gnu.cmake" \
            -DOMBRIX_ARM64_SYSROOT:PATH="$sysroot" \
            -DCMAKE_BUILD_TYPE=Release -DOMBRIX_HEADLESS=ON -DOMBRIX_BUILD_BENCH=OFF \
            -DCMAKE_CROSSCOMPILING_EMULATOR="$root/build-arm64/qemu-run.sh"
    fi
    start=$(date +%s)
    cmake --build build-arm64 -j "${OMBRIX_ARM64_JOBS:-6}"
    echo "arm64: built in $(( $(date +%s) - start )) s"
}

# The tests under qemu, then the program itself: it starts, says its
# version and its options, on the Pi's instruction set.
run_tests() {
    sysroot="$(cache_dir)/sysroot"
    echo "== arm64 tests under qemu"
    if command -v file >/dev/null 2>&1; then
        file build-arm64/collector/ombrix-collector | sed 's/^/arm64: /'
    fi
    # The serial line at 3200 bit/s (Qt Serial Port's, and the simulator's
    # on its pseudo-terminal) is set with the ioctls TCGETS2/TCSETS2, which
    # qemu 7.2's user mode does not have ("Function not implemented"): the
    # tests of the serial link, of the simulator and of the collector on
    # the simulator run on the build machine and on a Pi, not here.
    echo "arm64: not run under qemu: tst_xcomm, tst_logger_sim, tst_collector, tst_collector_program" \
        "(qemu 7.2 has no TCGETS2/TCSETS2, with which a line is set to 3200 bit/s)"
    QT_QPA_PLATFORM=offscreen ctest --test-dir build-arm64 --output-on-failure -j "${OMBRIX_ARM64_TEST_JOBS:-4}" \
        -E '^(tst_xcomm|tst_logger_sim|tst_collector|tst_collector_program)$'
    echo "== ombrix-collector --version and --help under qemu"
    start=$(date +%s%N)
    version="$(qemu-aarch64-static -L "$sysroot" build-arm64/collector/ombrix-collector --version)"
    end=$(date +%s%N)
    echo "$version"
    echo "arm64: ombrix-collector --version under qemu took $(( (end - start) / 1000000 )) ms"
    case "$version" in
        "ombrix-collector "[0-9]*) ;;
        *) echo "arm64: ombrix-collector --version did not say its version" >&2; exit 1 ;;
    esac
    help="$(qemu-aarch64-static -L "$sysroot" build-arm64/collector/ombrix-collector --help)"
    echo "$help"
    case "$help" in
        "Usage: ombrix-collector"*) ;;
        *) echo "arm64: ombrix-collector --help did not show its usage" >&2; exit 1 ;;
    esac
}

case "$action" in
    sysroot)
        install_packages
        sysroot
        ;;
    build)
        install_packages
        sysroot
        cross_build
        ;;
    test)
        if ! is_cached; then
            echo "arm64: the arm64 sysroot is not cached on this machine" \
                "(sh scripts/arm64.sh sysroot makes it): skipped the arm64 build and its tests under qemu"
            exit 0
        fi
        install_packages
        cross_build
        run_tests
        ;;
    cached)
        if is_cached; then
            echo "arm64: sysroot cached in $(cache_dir)"
            exit 0
        fi
        echo "arm64: no sysroot cached (would be $(cache_dir))"
        exit 1
        ;;
    where)
        cache_dir
        ;;
    *)
        echo "usage: sh scripts/arm64.sh [sysroot|build|test|cached|where]" >&2
        exit 2
        ;;
esac
