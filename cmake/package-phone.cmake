# Included by what `cpack --preset arm` and `cpack --preset arm-oldabi` read:
# the package configuration that configuring the phone tree build/NAPGLOW_PACKAGE_TREE
# wrote. Before the tree is configured, or before its binary is built, a
# message says what to run first.
set(napglow_tree "${CMAKE_CURRENT_LIST_DIR}/../build/${NAPGLOW_PACKAGE_TREE}")
if(NOT EXISTS "${napglow_tree}/CPackConfig.cmake")
    message(FATAL_ERROR "build/${NAPGLOW_PACKAGE_TREE} is not configured yet; build the phone "
                        "binary first: cmake --workflow --preset ${NAPGLOW_PACKAGE_TREE}")
endif()
if(NOT EXISTS "${napglow_tree}/napglow")
    message(FATAL_ERROR "build/${NAPGLOW_PACKAGE_TREE}/napglow is not built yet; build it first: "
                        "cmake --build --preset ${NAPGLOW_PACKAGE_TREE}")
endif()
include("${napglow_tree}/CPackConfig.cmake")
