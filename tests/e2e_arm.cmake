# cmake -DRUNNER= -P e2e_arm.cmake
# What the phone build's end-to-end tests come to without their runner, a
# host program that the host preset builds: a message that says so.
message(FATAL_ERROR "${RUNNER} is missing: the ARM end-to-end tests run through the host "
                    "build's runner; build it first: cmake --workflow --preset host")
