# cmake -DSCRIPT= -DBUILD= -DWORK= -P try_restore.cmake
# The README's scripts/try-restore, as a user runs it, on a settings file of
# their own: napglow's lines on standard output, the calls on standard
# error, and its status.
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/my settings.cfg" "[display]\nDiaplyTimeout = 42\n")
execute_process(COMMAND "${SCRIPT}" "${WORK}/my settings.cfg" "${BUILD}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 42 OR NOT out MATCHES "^Restore mode, readed value 42\nSetting up LcdSleepTime to 42"
   OR NOT err STREQUAL "PM_setupLcdSleepTime(42)\nPM_setupLcdSleepTime(42)\n")
    message(FATAL_ERROR "try-restore gave status ${status}, output:\n${out}\nerrors:\n${err}")
endif()

# A symlink loop of one's own is a settings file that does not open: no value.
file(CREATE_LINK "loop" "${WORK}/loop" SYMBOLIC)
execute_process(COMMAND "${SCRIPT}" "${WORK}/loop" "${BUILD}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 255 OR NOT out STREQUAL "Restore mode, readed value -1\nRead config file error, do nothing!\n"
   OR NOT err STREQUAL "")
    message(FATAL_ERROR "try-restore on a symlink loop gave status ${status}, output:\n${out}\nerrors:\n${err}")
endif()

# Standard output and standard error into one file, as `> log 2>&1` sends
# them: the calls' records and napglow's lines both stand there, in order.
execute_process(COMMAND sh -c "\"$1\" \"$2\" \"$3\" >\"$4\" 2>&1" sh "${SCRIPT}" "${WORK}/my settings.cfg"
                        "${BUILD}" "${WORK}/one file" RESULT_VARIABLE status)
file(READ "${WORK}/one file" both)
set(expected "Restore mode, readed value 42\nPM_setupLcdSleepTime(42)\nSetting up LcdSleepTime to 42 ...\n")
string(FIND "${both}" "${expected}" at)
if(NOT status EQUAL 42 OR NOT at EQUAL 0 OR NOT both MATCHES "stored value.\nPM_setupLcdSleepTime\\(42\\)\n$")
    message(FATAL_ERROR "try-restore into one file gave status ${status}:\n${both}")
endif()
