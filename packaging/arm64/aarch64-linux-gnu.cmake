# CMake toolchain file for the headless build for arm64 (a Raspberry Pi 3,
# 4 or 5 on a 64-bit Debian 12 or Raspberry Pi OS): Debian's
# aarch64-linux-gnu cross compiler on the sysroot that scripts/arm64.sh
# makes (OMBRIX_ARM64_SYSROOT, given with -D or in the environment). Qt's
# tools (moc) are the build machine's, of the same Qt version.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT OMBRIX_ARM64_SYSROOT AND DEFINED ENV{OMBRIX_ARM64_SYSROOT})
  set(OMBRIX_ARM64_SYSROOT "$ENV{OMBRIX_ARM64_SYSROOT}")
endif()
if(NOT OMBRIX_ARM64_SYSROOT OR NOT EXISTS "${OMBRIX_ARM64_SYSROOT}/usr/include")
  message(FATAL_ERROR "No arm64 sysroot (OMBRIX_ARM64_SYSROOT): sh scripts/arm64.sh sysroot makes one")
endif()
# The compiler checks (try_compile) read this file again in a project of
# their own: they get the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRIX_ARM64_SYSROOT)
set(ENV{OMBRIX_ARM64_SYSROOT} "${OMBRIX_ARM64_SYSROOT}")

set(CMAKE_SYSROOT "${OMBRIX_ARM64_SYSROOT}")
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_FIND_ROOT_PATH "${OMBRIX_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config (libmosquitto, libsystemd, libpq) reads the sysroot's .pc
# files only and puts the sysroot before their paths.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${OMBRIX_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${OMBRIX_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${OMBRIX_ARM64_SYSROOT}")
