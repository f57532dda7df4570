# Cross build for the phone: 32-bit ARM Linux. The default is Debian's
# arm-linux-gnueabi toolchain (ARMv5TE, soft float, EABI); name another
# arm-linux toolchain by its prefix, for example
#   cmake --preset arm -DNAPGLOW_CROSS_PREFIX=/opt/arm/bin/arm-linux-
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(NAPGLOW_CROSS_PREFIX "arm-linux-gnueabi-" CACHE STRING
    "Prefix of the cross toolchain's programs (g++, strip, readelf)")
# Where the toolchain's target C library lives; the tests run the ARM binary
# under qemu-arm with this as its library prefix.
set(NAPGLOW_ARM_SYSROOT "/usr/arm-linux-gnueabi" CACHE PATH
    "Target root holding lib/ld-linux.so.3 and the C library")

# The compiler is fixed when a build tree is first configured; a new prefix
# given to that tree later would be ignored, so it stops configuration, and
# the tree keeps the prefix it has, so that the next plain configure works.
if(DEFINED CACHE{NAPGLOW_CONFIGURED_PREFIX} AND
   NOT NAPGLOW_CONFIGURED_PREFIX STREQUAL NAPGLOW_CROSS_PREFIX)
    set(napglow_asked_prefix "${NAPGLOW_CROSS_PREFIX}")
    set(NAPGLOW_CROSS_PREFIX "${NAPGLOW_CONFIGURED_PREFIX}" CACHE STRING
        "Prefix of the cross toolchain's programs (g++, strip, readelf)" FORCE)
    message(FATAL_ERROR
        "This build tree was configured with NAPGLOW_CROSS_PREFIX=${NAPGLOW_CONFIGURED_PREFIX}; "
        "its compiler cannot change, and the tree keeps that prefix. To build with "
        "${napglow_asked_prefix}, configure afresh: cmake --preset arm --fresh "
        "-DNAPGLOW_CROSS_PREFIX=${napglow_asked_prefix}, or configure into a new folder with -B.")
endif()
set(NAPGLOW_CONFIGURED_PREFIX "${NAPGLOW_CROSS_PREFIX}" CACHE INTERNAL
    "The prefix this build tree was configured with")
# Compiler checks run in projects of their own; they see the same toolchain.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NAPGLOW_CROSS_PREFIX NAPGLOW_ARM_SYSROOT)

set(CMAKE_CXX_COMPILER "${NAPGLOW_CROSS_PREFIX}g++")
# Thumb, the compact instruction set of every ARMv5TE core (the phones' XScale
# among them): the stripped tool is about 40% smaller than as ARM code, and
# calls into the ARM-built C and platform libraries interwork.
set(CMAKE_CXX_FLAGS_INIT "-mthumb")

set(CMAKE_FIND_ROOT_PATH "${NAPGLOW_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
