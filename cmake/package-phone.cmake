# Included by what `cpack --preset arm` and `cpack --preset arm-oldabi` read:
# the package configuration that configuring the phone tree
# build/NAPGLOW_PACKAGE_TREE wrote. Before the tree is configured, or before
# its binary is built, a message says what to run first.
set(napglow_tree "${CMAKE_CURRENT_LIST_DIR}/../build/${NAPGLOW_PACKAGE_TREE}")

# CPack goes on after an error in this file and adds a misleading one of its
# own ("project name not specified"); a script cannot end itself before
# CMake 3.29, so the message is followed by an interrupt to cpack, the
# parent of the shell that sends it (status 130).
function(stop_cpack)
    string(CONCAT text ${ARGV})
    message(SEND_ERROR "${text}")
    execute_process(COMMAND sh -c "kill -INT $PPID")
endfunction()

if(NOT EXISTS "${napglow_tree}/CPackConfig.cmake")
    stop_cpack("build/${NAPGLOW_PACKAGE_TREE} is not configured yet: build the phone binary "
               "first: cmake --preset ${NAPGLOW_PACKAGE_TREE} && "
               "cmake --build --preset ${NAPGLOW_PACKAGE_TREE}")
elseif(NOT EXISTS "${napglow_tree}/napglow")
    stop_cpack("build/${NAPGLOW_PACKAGE_TREE}/napglow is not built yet: build it first, "
               "cmake --build --preset ${NAPGLOW_PACKAGE_TREE}")
else()
    include("${napglow_tree}/CPackConfig.cmake")
endif()
