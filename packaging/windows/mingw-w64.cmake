# CMake toolchain file: 64-bit Windows programs built on Debian with
# MinGW-w64 (the posix-threads variant, for std::thread and std::mutex).
# Used for the Qt build in the toolchain cache and, chained from that Qt's
# qt.toolchain.cmake, for the program itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OMBRIX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OMBRIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBRIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBRIX_MINGW_TRIPLET}-windres)

# Headers and libraries come from MinGW's own root and from the toolchain
# cache (OMBRIX_WINDOWS_PREFIX, passed by scripts/windows.sh); programs that
# run during the build (moc, rcc, uic) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${OMBRIX_MINGW_TRIPLET})
if(DEFINED ENV{OMBRIX_WINDOWS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{OMBRIX_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
