# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which the
# C++ standard library's threads and std::filesystem need). The executables are linked
# statically so that they run on a bare Windows, or under Wine, without the MinGW DLLs; with
# Wine installed, ctest runs them through it.
#
# The libraries built for Windows by scripts/windows-libs.sh (Qt, libcurl, libzip, libdeflate,
# libsodium) lie in one prefix, named by MORVANE_WINDOWS_PREFIX (a cache variable or the
# environment). zlib comes from Debian's libz-mingw-w64-dev under /usr/x86_64-w64-mingw32.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_MINGW_TRIPLET}-windres)

if(NOT MORVANE_WINDOWS_PREFIX AND DEFINED ENV{MORVANE_WINDOWS_PREFIX})
  set(MORVANE_WINDOWS_PREFIX "$ENV{MORVANE_WINDOWS_PREFIX}")
endif()
set(MORVANE_WINDOWS_PREFIX "${MORVANE_WINDOWS_PREFIX}" CACHE PATH
    "Prefix of the libraries cross-built for Windows (scripts/windows-libs.sh)")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVANE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW_TRIPLET})
if(MORVANE_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${MORVANE_WINDOWS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${MORVANE_WINDOWS_PREFIX}")
  # pkg-config finds the cross builds only, never the Linux .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} "${MORVANE_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${MORVANE_MINGW_TRIPLET}/lib/pkgconfig")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without it FindZLIB takes the import library of zlib's DLL.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run through Wine at build time (test discovery) and under ctest. WINEPREFIX and
# WINEDEBUG come from the environment (scripts/test-windows.sh sets both).
find_program(MORVANE_WINE NAMES wine64 wine)
if(MORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${MORVANE_WINE})
endif()
