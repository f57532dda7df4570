# cmake -DRUNNER= -DSETTINGS_TEST= -DBINARY= -DWORK= -P interrupted_run.cmake
# A test run stopped in the middle (Ctrl-C, a timeout) leaves its fixture
# folder behind; the next run removes it. The end-to-end runner is killed
# as soon as its row has made its fixture folder, while the row's platform
# call takes 1.5 s, however slowly a busy machine started it; a unit
# program finds folders that a gone process left, by the pid in their name
# and from before folders had one.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{NAPGLOW_BINARY} "${BINARY}")
execute_process(COMMAND sh -c "\"$1\" --gtest_filter=PlatformCall/*/ParamSlowCall & run=$!
        for tick in $(seq 1200); do
            ls -d napglow-e2e.* >/dev/null 2>&1 && break
            sleep 0.05
        done
        kill -KILL $run
        wait $run" sh "${RUNNER}"
    WORKING_DIRECTORY "${WORK}" OUTPUT_QUIET ERROR_QUIET)
file(GLOB left RELATIVE "${WORK}" "${WORK}/napglow-e2e.*")
if(NOT left)
    message(FATAL_ERROR "the stopped run left no fixture folder: its row made none within a minute")
endif()
execute_process(COMMAND "${RUNNER}" --gtest_filter=Modes/*/Number WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE failed OUTPUT_QUIET)
file(GLOB still RELATIVE "${WORK}" "${WORK}/napglow-e2e.*")
if(failed OR still)
    message(FATAL_ERROR "after the next run (status ${failed}): ${still} (the stopped run left ${left})")
endif()

file(READ /proc/sys/kernel/pid_max pid_max)
math(EXPR gone "${pid_max} + 1")
foreach(name "napglow-reader.${gone}.abcdef" "napglow-reader.Ab3dE9")
    file(MAKE_DIRECTORY "${WORK}/${name}/inside")
    file(WRITE "${WORK}/${name}/ezx_system.cfg" "DiaplyTimeout = 30\n")
endforeach()
file(MAKE_DIRECTORY "${WORK}/napglow-reader.1.abcdef")
execute_process(COMMAND "${SETTINGS_TEST}" --gtest_filter=Table/StoredTimeoutReader.*/LineFeeds
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE failed OUTPUT_QUIET)
file(GLOB still RELATIVE "${WORK}" "${WORK}/napglow-reader.*")
if(failed OR NOT still STREQUAL "napglow-reader.1.abcdef")
    message(FATAL_ERROR "a unit run (status ${failed}) left: ${still}; only the folder of pid 1, "
                        "which runs, must stay")
endif()
file(REMOVE_RECURSE "${WORK}")
