# cmake -DGUIDE= -DSOURCE= -DWORK= -DPREFIX= -DREADELF= -DSTRIP= -DBUDGET= -P manual_build.cmake
# Runs doc/building.md's build without CMake (its lines that begin with
# arm-linux-gcc or arm-linux-strip) with this toolchain's prefix, in WORK,
# linking as an old toolchain does by default (--no-as-needed); the napglow it
# makes must need only libezxpm.so and the C library, and fit in BUDGET bytes
# stripped.
file(STRINGS "${GUIDE}" build_lines)
list(FILTER build_lines INCLUDE REGEX "^    arm-linux-(gcc|strip) ")
if(NOT build_lines)
    message(FATAL_ERROR "${GUIDE} shows no arm-linux- build lines")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(dir cli settings platform)
    file(CREATE_LINK "${SOURCE}/${dir}" "${WORK}/${dir}" SYMBOLIC)
endforeach()
file(MAKE_DIRECTORY "${WORK}/build/manual")

foreach(line IN LISTS build_lines)
    string(REGEX REPLACE "^    arm-linux-" "${PREFIX}" command "${line}")
    if(command MATCHES "gcc ")
        string(APPEND command " -Wl,--no-as-needed")
    endif()
    message(STATUS "${command}")
    execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "failed: ${command}")
    endif()
endforeach()

set(BINARY "${WORK}/build/manual/napglow")
set(STRIPPED "${WORK}/build/manual/napglow.stripped")
include("${CMAKE_CURRENT_LIST_DIR}/check_binary.cmake")
