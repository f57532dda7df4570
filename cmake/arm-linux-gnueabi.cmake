# Cross build for the phone: 32-bit ARM Linux. The default is Debian's
# arm-linux-gnueabi toolchain (ARMv5TE, soft float, EABI); name another
# arm-linux toolchain by its prefix, for example
#   cmake --preset arm -DNAPGLOW_CROSS_PREFIX=/opt/arm/bin/arm-linux-
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

# The prefix, arm-linux-gnueabi- unless given, is set by toolchain-checks.cmake.
# Where the toolchain's target C library lives; the tests run the ARM binary
# under qemu-arm with this as its library prefix.
set(NAPGLOW_ARM_SYSROOT "/usr/arm-linux-gnueabi" CACHE PATH
    "Target root holding lib/ld-linux.so.3 and the C library")

# A different prefix given to a configured tree is stopped by
# toolchain-checks.cmake, before this file is read.
set(NAPGLOW_CONFIGURED_PREFIX "${NAPGLOW_CROSS_PREFIX}" CACHE INTERNAL
    "The prefix this build tree was configured with")
# Compiler checks run in projects of their own; they see the same toolchain.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NAPGLOW_CROSS_PREFIX NAPGLOW_ARM_SYSROOT)

set(CMAKE_CXX_COMPILER "${NAPGLOW_CROSS_PREFIX}g++")
# Thumb, the compact instruction set of every ARMv5TE core: the tool's code
# (.text) is about a third smaller than as ARM code (1,960 bytes against
# 2,872), though both strip to the same file size, which pages round; calls
# into the ARM-built C and platform libraries interwork through EABI's BX
# and BLX.
set(CMAKE_CXX_FLAGS_INIT "-mthumb")

set(CMAKE_FIND_ROOT_PATH "${NAPGLOW_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
