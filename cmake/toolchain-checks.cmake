# What the phone toolchain files take from their user, checked before
# project() reads them: a missing or wrong input then stops configuration
# with its own message alone, before any compiler is looked for.
get_filename_component(napglow_toolchain "${CMAKE_TOOLCHAIN_FILE}" NAME)

if(napglow_toolchain STREQUAL "arm-linux-gnu-oldabi.cmake")
    string(CONCAT napglow_root_help "glibc 2.3.2 root for the old ARM ABI: lib/ld-linux.so.2 and "
        "libc.so.6, usr/lib/crt1.o, crti.o, crtn.o and libc.so, usr/include")
    if(NOT NAPGLOW_OLDABI_SYSROOT AND DEFINED ENV{NAPGLOW_OLDABI_SYSROOT})
        set(NAPGLOW_OLDABI_SYSROOT "$ENV{NAPGLOW_OLDABI_SYSROOT}" CACHE PATH "${napglow_root_help}"
            FORCE)
    endif()
    set(NAPGLOW_OLDABI_SYSROOT "${NAPGLOW_OLDABI_SYSROOT}" CACHE PATH "${napglow_root_help}")
    foreach(needed lib/ld-linux.so.2 lib/libc.so.6 usr/lib/crt1.o usr/lib/crti.o usr/lib/crtn.o
                   usr/lib/libc.so usr/include/features.h)
        if(NOT NAPGLOW_OLDABI_SYSROOT OR NOT EXISTS "${NAPGLOW_OLDABI_SYSROOT}/${needed}")
            message(FATAL_ERROR
                "NAPGLOW_OLDABI_SYSROOT must name a ${napglow_root_help}; "
                "'${NAPGLOW_OLDABI_SYSROOT}' has no ${needed}. Give it as "
                "-DNAPGLOW_OLDABI_SYSROOT=DIR or in the environment: your phone toolchain's "
                "sysroot, or a phone's /lib (loader and libc) with glibc 2.3.2's headers and start "
                "files (see the README).")
        endif()
    endforeach()
elseif(napglow_toolchain STREQUAL "arm-linux-gnueabi.cmake")
    # The compiler is fixed when a build tree is first configured; a new
    # prefix given to that tree later would be ignored, so it stops
    # configuration, and the tree keeps the prefix it has, so that the next
    # plain configure works.
    if(DEFINED CACHE{NAPGLOW_CONFIGURED_PREFIX} AND DEFINED CACHE{NAPGLOW_CROSS_PREFIX} AND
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
endif()
