# cmake -DRUNNER= -P e2e_arm.cmake
# The end-to-end runner for the ARM binary is a host program, built by the
# host preset; without it, say so rather than fail on a missing file.
if(NOT EXISTS "${RUNNER}")
    message(FATAL_ERROR "${RUNNER} is missing: the ARM end-to-end tests run through the host "
                        "build's runner; build it first: cmake --workflow --preset host")
endif()
execute_process(COMMAND "${RUNNER}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "the end-to-end cases failed (${failed})")
endif()
