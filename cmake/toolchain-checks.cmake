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
# from the cache; given none of them, from the default, when there is one.
function(napglow_take_input variable help default)
    set(${variable} "" CACHE PATH "${help}")
    if(DEFINED ENV{${variable}} AND "${${variable}}" STREQUAL "${NAPGLOW_SEEN_${variable}}")
        set_property(CACHE ${variable} PROPERTY VALUE "$ENV{${variable}}")
    endif()
    if("${${variable}}" STREQUAL "")
        set_property(CACHE ${variable} PROPERTY VALUE "${default}")
    endif()
    set(NAPGLOW_SEEN_${variable} "${${variable}}" CACHE INTERNAL "")
endfunction()

set(NAPGLOW_CROSS_PREFIX "arm-linux-gnueabi-" CACHE STRING
    "Prefix of the cross toolchain's programs (g++, strip, readelf)")
napglow_keep_configured(NAPGLOW_CROSS_PREFIX NAPGLOW_CONFIGURED_PREFIX)

if(napglow_preset STREQUAL "arm-oldabi")
    include(${CMAKE_CURRENT_LIST_DIR}/oldabi-root.cmake)
    # Given none, the root at the place where scripts/make-oldabi-root makes it, if it is there.
    set(napglow_default_root "${CMAKE_SOURCE_DIR}/build/glibc-2.3.2-arm-oldabi")
    if(NOT EXISTS "${napglow_default_root}")
        set(napglow_default_root "")
    endif()
    napglow_take_input(NAPGLOW_OLDABI_SYSROOT "${napglow_oldabi_root_help}" "${napglow_default_root}")
    napglow_keep_configured(NAPGLOW_OLDABI_SYSROOT NAPGLOW_CONFIGURED_ROOT)
    napglow_oldabi_root_lacks("${NAPGLOW_OLDABI_SYSROOT}" napglow_lacks)
    if(napglow_lacks)
        message(FATAL_ERROR "NAPGLOW_OLDABI_SYSROOT: ${napglow_lacks}. ${napglow_oldabi_root_make}, "
            "and give it as -DNAPGLOW_OLDABI_SYSROOT=DIR or in the environment (the place "
            "scripts/make-oldabi-root makes it in, build/glibc-2.3.2-arm-oldabi, is taken by "
            "itself).")
    endif()
endif()
