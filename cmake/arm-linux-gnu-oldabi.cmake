# Cross build for the stock phones: 32-bit ARM Linux 2.4, glibc 2.3.2, the
# old ARM ABI (APCS, ELF ABI version 0, loader /lib/ld-linux.so.2), an
# XScale core. Debian's arm-linux-gnueabi gcc (or another arm-linux gcc,
# named by NAPGLOW_CROSS_PREFIX) makes old-ABI code with -mabi=apcs-gnu; the
# headers, start files and C library come from a glibc 2.3.2 root, given
# when the tree is first configured:
#   cmake --preset arm-oldabi -DNAPGLOW_OLDABI_SYSROOT=/path/to/root
# or through NAPGLOW_OLDABI_SYSROOT in the environment. scripts/make-oldabi-root
# makes one from glibc's sources.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

# toolchain-checks.cmake has checked the root (NAPGLOW_OLDABI_SYSROOT) and
# the prefix before this file is read; the compiler checks' projects get
# them as platform variables.
set(napglow_root "${NAPGLOW_OLDABI_SYSROOT}")
# The root is a library path of the tests (qemu-arm -L) as well.
set(NAPGLOW_ARM_SYSROOT "${napglow_root}" CACHE INTERNAL "Target root for qemu-arm")
# Compiler checks run in projects of their own; they see the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NAPGLOW_OLDABI_SYSROOT NAPGLOW_CROSS_PREFIX)

set(CMAKE_CXX_COMPILER "${NAPGLOW_CROSS_PREFIX}g++")
# What the package is named for: this is no triple a compiler reports.
set(NAPGLOW_TARGET_TRIPLE "arm-linux-gnu-oldabi")

# The root's headers only: the compiler's own system folder holds a newer
# glibc's. libstdc++'s C wrappers (<cstdio> and the like) and gcc's headers
# stay; C++98, since the C++11 wrappers name C11 functions that 2.3.2 lacks.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE napglow_search RESULT_VARIABLE napglow_failed)
if(napglow_failed)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not run: install g++-arm-linux-gnueabi, or "
        "name your toolchain by its prefix: -DNAPGLOW_CROSS_PREFIX=/path/to/arm-linux-")
endif()
# The tree keeps the compiler and the root from here on.
set(NAPGLOW_CONFIGURED_ROOT "${napglow_root}" CACHE INTERNAL "The root this build tree was configured with")
set(NAPGLOW_CONFIGURED_PREFIX "${NAPGLOW_CROSS_PREFIX}" CACHE INTERNAL
    "The prefix this build tree was configured with")
string(REGEX MATCH "search starts here:\n(.*)\nEnd of search list" napglow_search "${napglow_search}")
string(REGEX MATCHALL " [^\n]+" napglow_dirs "${CMAKE_MATCH_1}")
set(napglow_includes "")
foreach(dir IN LISTS napglow_dirs)
    string(STRIP "${dir}" dir)
    # As the compiler names them, through "..": the system folder itself is
    # .../gcc-cross/TARGET/VERSION/../../../../TARGET/include.
    get_filename_component(dir "${dir}" REALPATH)
    if(dir MATCHES "/c\\+\\+/|/gcc(-cross)?/[^/]+/[^/]+/include$")
        string(APPEND napglow_includes " -isystem \"${dir}\"")
    endif()
endforeach()
set(CMAKE_CXX_FLAGS_INIT
    "-mabi=apcs-gnu -marm -march=armv5te -mtune=xscale -mfloat-abi=soft -fno-pie -std=c++98 -nostdinc${napglow_includes} -isystem \"${napglow_root}/usr/include\"")

# Linked as C: glibc's own start files and libc, nothing of gcc's (Debian's
# libgcc and crtbegin are EABI objects, and the tool needs neither). A 2.3.2
# loader reads no GNU hash table and ignores RELRO, whose page alignment
# would only make the file bigger.
set(napglow_link_flags "-no-pie -nostdlib \"--sysroot=${napglow_root}\" \"-L${napglow_root}/lib\" \"-L${napglow_root}/usr/lib\" \"-Wl,-rpath-link=${napglow_root}/lib\" -Wl,--hash-style=sysv -Wl,-z,norelro -Wl,-z,noexecstack")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${napglow_link_flags} -Wl,-dynamic-linker=/lib/ld-linux.so.2")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${napglow_link_flags}")
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> \"${napglow_root}/usr/lib/crt1.o\" \"${napglow_root}/usr/lib/crti.o\" <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -lc \"${napglow_root}/usr/lib/crtn.o\"")
set(CMAKE_CXX_CREATE_SHARED_LIBRARY
    "<CMAKE_CXX_COMPILER> <CMAKE_SHARED_LIBRARY_CXX_FLAGS> <LANGUAGE_COMPILE_FLAGS> <LINK_FLAGS> <CMAKE_SHARED_LIBRARY_CREATE_CXX_FLAGS> <SONAME_FLAG><TARGET_SONAME> -o <TARGET> <OBJECTS> <LINK_LIBRARIES> -lc")

set(CMAKE_FIND_ROOT_PATH "${napglow_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
