# cmake -DREADELF= -DSTRIP= -DBINARY= -DSTRIPPED= -DBUDGET= -P check_binary.cmake
# napglow may need nothing at run time but the platform library and the C
# library: no C++ runtime, no libgcc_s, no libm. With a BUDGET above 0, the
# stripped binary must also fit in that many bytes.
execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${READELF} -d ${BINARY} failed")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]\n]*\\]" needed "${dynamic}")
string(REGEX REPLACE "Shared library: \\[([^]\n]*)\\]" "\\1" needed "${needed}")
message(STATUS "NEEDED: ${needed}")
if(NOT needed STREQUAL "libezxpm.so;libc.so.6")
    message(FATAL_ERROR "napglow needs ${needed}; expected exactly libezxpm.so;libc.so.6")
endif()

execute_process(COMMAND ${STRIP} -o ${STRIPPED} ${BINARY} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${STRIP} ${BINARY} failed")
endif()
file(SIZE ${STRIPPED} size)
message(STATUS "stripped size: ${size} bytes")
if(BUDGET GREATER 0 AND size GREATER BUDGET)
    message(FATAL_ERROR "stripped napglow is ${size} bytes, over its budget of ${BUDGET}")
endif()
