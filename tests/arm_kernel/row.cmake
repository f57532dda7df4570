# cmake -DRESULTS=FILE -DROW=NAME -P row.cmake
# One row of a boot of the ARM kernel: what the runner said of it there
# (RESULTS is the boot's results), said again; the row fails as it failed,
# is skipped as it was skipped, and fails if it did not run or end.
file(READ "${RESULTS}" results)
string(FIND "${results}" "[ RUN      ] ${ROW}\n" start)
if(start LESS 0)
    message(FATAL_ERROR "${ROW} did not run in its boot: see ${RESULTS} and the console beside it")
endif()
string(SUBSTRING "${results}" ${start} -1 results)
# Its end: the first line that gives its outcome (the runner's summary names
# a failed row again, later).
set(end -1)
foreach(outcome "       OK " "  FAILED  " "  SKIPPED ")
    string(FIND "${results}" "\n[${outcome}] ${ROW}" at)
    if(at GREATER_EQUAL 0 AND (end LESS 0 OR at LESS end))
        set(end ${at})
        set(came_to "${outcome}")
    endif()
endforeach()
if(end LESS 0)
    message(FATAL_ERROR "${ROW} did not end in its boot: see ${RESULTS}\n${results}")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${results}" ${end} -1 rest)
string(FIND "${rest}" "\n" after)
math(EXPR length "${end} + ${after}")
string(SUBSTRING "${results}" 0 ${length} block)
message("${block}")
if(came_to STREQUAL "  FAILED  ")
    message(FATAL_ERROR "${ROW} failed on the ARM kernel")
endif()
