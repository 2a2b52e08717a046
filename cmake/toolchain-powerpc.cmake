# CMake toolchain file for 32-bit big-endian PowerPC Linux, using Debian's
# powerpc-linux-gnu cross toolchain (packages g++-powerpc-linux-gnu,
# libc6-dev-powerpc-cross) and qemu-ppc (package qemu-user) to run target
# binaries on the build machine (tests, try_run, gtest_discover_tests).
#
# It only describes the target. Linking choices (-static, -static-libstdc++)
# belong to the project.
#
# Cross-built third-party libraries (tinyxml, made by scripts/ppc-deps) live in
# a target prefix, PPC_SYSROOT: by default <this dir>/../build/ppc-deps/ppc-sysroot,
# which is where `scripts/ppc-deps build/ppc-deps` (run from the repo root) puts
# them. Override with -DPPC_SYSROOT=... or the PPC_SYSROOT environment variable.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(PPC_TARGET_TRIPLE powerpc-linux-gnu)
# Debian's cross toolchain keeps the target's libc, crt files and libraries here
# (it is not a sysroot: do not set CMAKE_SYSROOT / --sysroot to it).
set(PPC_GNU_ROOT "/usr/${PPC_TARGET_TRIPLE}")

# --- target prefix for our cross-built dependencies --------------------------
if(NOT DEFINED PPC_SYSROOT)
  if(DEFINED ENV{PPC_SYSROOT} AND NOT "$ENV{PPC_SYSROOT}" STREQUAL "")
    set(_ppc_sysroot_default "$ENV{PPC_SYSROOT}")
  else()
    set(_ppc_sysroot_default "${CMAKE_CURRENT_LIST_DIR}/../build/ppc-deps/ppc-sysroot")
  endif()
  get_filename_component(_ppc_sysroot_default "${_ppc_sysroot_default}" ABSOLUTE)
  set(PPC_SYSROOT "${_ppc_sysroot_default}" CACHE PATH
      "Prefix holding the cross-built target dependencies (include/, lib/, lib/pkgconfig/)")
  unset(_ppc_sysroot_default)
endif()
# try_compile/try_run projects re-read this file: hand them the same prefix
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PPC_SYSROOT)
get_property(_ppc_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
get_property(_ppc_warned GLOBAL PROPERTY _PPC_SYSROOT_WARNED)
if(NOT _ppc_in_try_compile AND NOT _ppc_warned AND NOT IS_DIRECTORY "${PPC_SYSROOT}/lib/pkgconfig")
  set_property(GLOBAL PROPERTY _PPC_SYSROOT_WARNED TRUE)
  message(WARNING
    "PPC_SYSROOT=${PPC_SYSROOT} has no lib/pkgconfig: the cross-built dependencies "
    "are missing. From the repository root run: scripts/ppc-deps build/ppc-deps")
endif()
unset(_ppc_in_try_compile)
unset(_ppc_warned)

# --- search behaviour ---------------------------------------------------------
set(CMAKE_FIND_ROOT_PATH "${PPC_GNU_ROOT}" "${PPC_SYSROOT}")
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
# PKG_CONFIG_LIBDIR replaces pkg-config's built-in (host) search path; the
# host's PKG_CONFIG_PATH and PKG_CONFIG_SYSROOT_DIR must not leak in. The .pc
# files written by scripts/ppc-deps hold real paths, so no sysroot prefixing.
set(ENV{PKG_CONFIG_LIBDIR}
    "${PPC_SYSROOT}/lib/pkgconfig:${PPC_SYSROOT}/share/pkgconfig:${PPC_GNU_ROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
