# What a glibc 2.3.2 root must hold for the stock phones' build and its
# tests: the loader and the libraries napglow, the stand-in and qemu-arm
# load, the start files and link scripts, and the headers, those of the
# kernel too (scripts/make-oldabi-root copies them in last). A root that an
# interrupted run of an older make-oldabi-root left lacks some of them.
#
# Included by toolchain-checks.cmake; run alone, it checks one root for
# scripts/test-all, and says what is missing:
#   cmake -DROOT=DIR -P cmake/oldabi-root.cmake
set(napglow_oldabi_root_files
    lib/ld-linux.so.2 lib/libc.so.6 lib/libpthread.so.0 lib/librt.so.1 lib/libdl.so.2
    usr/lib/crt1.o usr/lib/crti.o usr/lib/crtn.o usr/lib/libc.so usr/lib/libc_nonshared.a
    usr/include/features.h usr/include/stdio.h usr/include/signal.h usr/include/pthread.h
    usr/include/sys/stat.h usr/include/asm/unistd.h usr/include/linux/limits.h)
set(napglow_oldabi_root_help
    "a glibc 2.3.2 root for the old ARM ABI (lib/ld-linux.so.2 and libc.so.6, usr/lib/crt1.o, usr/include...)")
set(napglow_oldabi_root_make
    "Make one from glibc's sources with scripts/make-oldabi-root ../shared/sources/glibc-2.3.2-src.tar.xz (doc/building.md, \"The stock phones' C library\"), or take your phone toolchain's")

# Sets result to what root lacks, as a message; to "" when it is whole.
function(napglow_oldabi_root_lacks root result)
    set(missing "")
    foreach(needed IN LISTS napglow_oldabi_root_files)
        if(NOT root OR NOT EXISTS "${root}/${needed}")
            list(APPEND missing "${needed}")
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " missing)
        set(missing "'${root}' is not ${napglow_oldabi_root_help}: it has no ${missing}")
    endif()
    set(${result} "${missing}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    napglow_oldabi_root_lacks("${ROOT}" lacks)
    if(lacks)
        message(FATAL_ERROR "${lacks}. ${napglow_oldabi_root_make}.")
    endif()
endif()
