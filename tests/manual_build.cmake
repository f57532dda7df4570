# cmake -DGUIDE= -DSOURCE= -DWORK= -DPREFIX= -DREADELF= -DSTRIP= -DBUDGET= [-DROOT=] -P manual_build.cmake
# Runs doc/building.md's build without CMake in WORK, with this toolchain's
# prefix: without ROOT, its lines that begin with arm-linux-gcc or
# arm-linux-strip, linking as an old toolchain does by default
# (--no-as-needed); with ROOT, a glibc 2.3.2 root, its old-ABI lines (those
# that set CXXINC and OLDABI, and those that begin with arm-linux-gnueabi-gcc
# or arm-linux-gnueabi-strip), in one shell. The napglow they make must need
# only libezxpm.so and the C library, fit in BUDGET bytes stripped and, with
# ROOT, be what a stock phone's loader takes.
file(STRINGS "${GUIDE}" build_lines)
if(ROOT)
    set(guide_prefix "arm-linux-gnueabi-")
    list(FILTER build_lines INCLUDE REGEX "^    (CXXINC=|OLDABI=|arm-linux-gnueabi-(gcc|strip) )")
else()
    set(guide_prefix "arm-linux-")
    list(FILTER build_lines INCLUDE REGEX "^    arm-linux-(gcc|strip) ")
endif()
if(NOT build_lines)
    message(FATAL_ERROR "${GUIDE} shows no ${guide_prefix} build lines")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(dir cli settings platform)
    file(CREATE_LINK "${SOURCE}/${dir}" "${WORK}/${dir}" SYMBOLIC)
endforeach()
file(MAKE_DIRECTORY "${WORK}/build/manual")

# The guide's old-ABI flags are one shell variable, split at blanks: a root
# whose path holds one is named by a link in /tmp, as a user would name it,
# one for each WORK.
set(root "${ROOT}")
if(ROOT MATCHES "[ \t]")
    string(MD5 work_sum "${WORK}")
    set(root "/tmp/napglow-manual-root-${work_sum}")
    file(REMOVE "${root}")
    file(CREATE_LINK "${ROOT}" "${root}" SYMBOLIC)
endif()
set(script "set -e\nROOT='${root}'\n")
foreach(line IN LISTS build_lines)
    string(STRIP "${line}" command)
    string(REPLACE "${guide_prefix}" "${PREFIX}" command "${command}")
    if(NOT ROOT AND command MATCHES "gcc ")
        string(APPEND command " -Wl,--no-as-needed")
    endif()
    message(STATUS "${command}")
    string(APPEND script "${command}\n")
endforeach()
execute_process(COMMAND sh -c "${script}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE failed)
if(NOT root STREQUAL ROOT)
    file(REMOVE "${root}")
endif()
if(failed)
    message(FATAL_ERROR "the build lines failed")
endif()

set(BINARY "${WORK}/build/manual/napglow")
set(STRIPPED "${WORK}/build/manual/napglow.stripped")
if(ROOT)
    set(OLDABI ON)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/check_binary.cmake")
