# What the phone toolchain files take from their user, checked before
# project() reads them: a missing or wrong input then stops configuration
# with its own message alone, before any compiler is looked for.
get_filename_component(napglow_toolchain "${CMAKE_TOOLCHAIN_FILE}" NAME)
if(NOT napglow_toolchain MATCHES "^arm-linux-gnu(eabi|-oldabi)\\.cmake$")
    return()
endif()
if(napglow_toolchain STREQUAL "arm-linux-gnueabi.cmake")
    set(napglow_preset arm)
else()
    set(napglow_preset arm-oldabi)
endif()

# The compiler and its flags are fixed when a build tree is first
# configured; a new prefix or root given to that tree later would be
# ignored, so it stops configuration, and the tree keeps what it has, so
# that the next plain configure works.
function(napglow_keep_configured variable configured)
    if(DEFINED CACHE{${configured}} AND NOT "${${configured}}" STREQUAL "${${variable}}")
        set(asked "${${variable}}")
        set_property(CACHE ${variable} PROPERTY VALUE "${${configured}}")
        set(NAPGLOW_SEEN_${variable} "${${configured}}" CACHE INTERNAL "")
        message(FATAL_ERROR
            "This build tree was configured with ${variable}=${${configured}}; its compiler and "
            "flags cannot change, and the tree keeps them. To build with ${asked}, configure "
            "afresh: cmake --preset ${napglow_preset} --fresh -D${variable}=${asked}, or configure "
            "into a new folder with -B.")
    endif()
endfunction()

# Each input comes from -D when given this time (its cache value is not the
# one this tree last saw), else from the environment when set there, else
# from the cache.
function(napglow_take_input variable help)
    set(${variable} "" CACHE PATH "${help}")
    if(DEFINED ENV{${variable}} AND "${${variable}}" STREQUAL "${NAPGLOW_SEEN_${variable}}")
        set_property(CACHE ${variable} PROPERTY VALUE "$ENV{${variable}}")
    endif()
    set(NAPGLOW_SEEN_${variable} "${${variable}}" CACHE INTERNAL "")
endfunction()

set(NAPGLOW_CROSS_PREFIX "arm-linux-gnueabi-" CACHE STRING
    "Prefix of the cross toolchain's programs (g++, strip, readelf)")
napglow_keep_configured(NAPGLOW_CROSS_PREFIX NAPGLOW_CONFIGURED_PREFIX)

if(napglow_preset STREQUAL "arm-oldabi")
    string(CONCAT napglow_root_help "glibc 2.3.2 root for the old ARM ABI: lib/ld-linux.so.2 and "
        "libc.so.6, usr/lib/crt1.o, crti.o, crtn.o and libc.so, usr/include")
    napglow_take_input(NAPGLOW_OLDABI_SYSROOT "${napglow_root_help}")
    napglow_keep_configured(NAPGLOW_OLDABI_SYSROOT NAPGLOW_CONFIGURED_ROOT)
    foreach(needed lib/ld-linux.so.2 lib/libc.so.6 usr/lib/crt1.o usr/lib/crti.o usr/lib/crtn.o
                   usr/lib/libc.so usr/include/features.h)
        if(NOT NAPGLOW_OLDABI_SYSROOT OR NOT EXISTS "${NAPGLOW_OLDABI_SYSROOT}/${needed}")
            message(FATAL_ERROR
                "NAPGLOW_OLDABI_SYSROOT must name a ${napglow_root_help}; "
                "'${NAPGLOW_OLDABI_SYSROOT}' has no ${needed}. Make one from glibc's sources "
                "with scripts/make-oldabi-root (doc/building.md, \"The stock phones' C "
                "library\"), or take your phone toolchain's, and give it as "
                "-DNAPGLOW_OLDABI_SYSROOT=DIR or in the environment.")
        endif()
    endforeach()
endif()
