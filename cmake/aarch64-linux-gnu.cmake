# SPDX-License-Identifier: Apache-2.0
# Cross-compiles for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross) and runs what it builds
# (the tests, and their discovery) under user-mode emulation
# (qemu-user-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and headers come from the target's root only, programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator finds the target's loader and libraries under -L, and tells
# the programs it runs that they are emulated (-E), so that a test of what
# emulation does not provide can say so and skip.
find_program(KVO_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(KVO_TEST_EMULATED qemu-aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${KVO_QEMU_AARCH64} -L /usr/aarch64-linux-gnu -E KVO_TEST_EMULATED=${KVO_TEST_EMULATED})
