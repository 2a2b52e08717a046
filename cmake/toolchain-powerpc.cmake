# CMake toolchain file for 32-bit big-endian PowerPC Linux, using Debian's
# powerpc-linux-gnu cross toolchain (packages g++-powerpc-linux-gnu,
# libc6-dev-powerpc-cross) and qemu-ppc (package qemu-user) to run target
# binaries on the build machine (tests, try_run, gtest_discover_tests).
#
# It only describes the target. Linking choices (-static, -static-libstdc++)
# belong to the project; where the cross-built third-party libraries live
# (tinyxml, made by scripts/ppc-deps) belongs to the build: give their prefix
# in CMAKE_FIND_ROOT_PATH, as the preset ppc does.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(PPC_TARGET_TRIPLE powerpc-linux-gnu)
# Debian's cross toolchain keeps the target's libc, crt files and libraries here
# (it is not a sysroot: do not set CMAKE_SYSROOT / --sysroot to it).
set(PPC_GNU_ROOT "/usr/${PPC_TARGET_TRIPLE}")

# --- search behaviour ---------------------------------------------------------
# The target's own libraries, beside the roots the build gives.
list(APPEND CMAKE_FIND_ROOT_PATH "${PPC_GNU_ROOT}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
# try_compile projects read this file again, in the same process: they must
# set pkg-config's path from the same roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # build tools come from the host
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)    # libraries, headers and CMake
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)    # packages only from the target
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# --- compilers ----------------------------------------------------------------
find_program(PPC_C_COMPILER NAMES ${PPC_TARGET_TRIPLE}-gcc)
find_program(PPC_CXX_COMPILER NAMES ${PPC_TARGET_TRIPLE}-g++)
if(NOT PPC_C_COMPILER OR NOT PPC_CXX_COMPILER)
  message(FATAL_ERROR
    "PowerPC cross compiler not found (${PPC_TARGET_TRIPLE}-gcc / ${PPC_TARGET_TRIPLE}-g++).\n"
    "Install it with: apt-get install g++-powerpc-linux-gnu libc6-dev-powerpc-cross\n"
    "(or run scripts/ppc-deps build/ppc-deps, which installs everything needed).")
endif()
set(CMAKE_C_COMPILER "${PPC_C_COMPILER}")
set(CMAKE_CXX_COMPILER "${PPC_CXX_COMPILER}")

# --- emulator: ctest, try_run and gtest_discover_tests run target binaries ----
# PPC_QEMU_CPU: the device's core for qemu's -cpu (e.g. e500mc, 7400, 750),
# so that instructions the device lacks fail here too; empty: qemu's default.
# Note: this compiler emits classic FPU instructions, which e500v1/e500v2
# (SPE) cores do not have.
set(PPC_QEMU_CPU "" CACHE STRING "qemu-ppc -cpu model matching the device (empty: qemu default)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PPC_QEMU_CPU)
# A -DCMAKE_CROSSCOMPILING_EMULATOR=... given by the user is kept (e.g. to
# wrap qemu in "unshare --ipc").
find_program(PPC_QEMU NAMES qemu-ppc qemu-ppc-static)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  # keep the user's choice
elseif(PPC_QEMU)
  # -L: where qemu finds the target's dynamic loader and shared libraries
  # (harmless for fully static binaries)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PPC_QEMU};-L;${PPC_GNU_ROOT}")
  if(PPC_QEMU_CPU)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu "${PPC_QEMU_CPU}")
  endif()
else()
  message(WARNING
    "qemu-ppc not found: target binaries (tests) cannot be run on this machine.\n"
    "Install it with: apt-get install qemu-user")
endif()

# --- pkg-config: only the target's .pc files ----------------------------------
# PKG_CONFIG_LIBDIR replaces pkg-config's built-in (host) search path with the
# .pc folders below the find roots; the host's PKG_CONFIG_PATH and
# PKG_CONFIG_SYSROOT_DIR must not leak in. The .pc files written by
# scripts/ppc-deps hold real paths, so no sysroot prefixing.
set(_ppc_pkgconfig_dirs "")
foreach(_ppc_root IN LISTS CMAKE_FIND_ROOT_PATH)
  list(APPEND _ppc_pkgconfig_dirs "${_ppc_root}/lib/pkgconfig" "${_ppc_root}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _ppc_pkgconfig_dirs "${_ppc_pkgconfig_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_ppc_pkgconfig_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
unset(_ppc_pkgconfig_dirs)
unset(_ppc_root)
