# What `cpack --preset arm` reads: the package configuration that configuring
# the arm preset writes. Before the tree is configured, or before the phone
# binary is built, a message says what to run first.
set(napglow_arm_tree "${CMAKE_CURRENT_LIST_DIR}/../build/arm")
if(NOT EXISTS "${napglow_arm_tree}/CPackConfig.cmake")
    message(FATAL_ERROR "build/arm is not configured yet; build the phone binary first: "
                        "cmake --preset arm && cmake --build --preset arm")
endif()
if(NOT EXISTS "${napglow_arm_tree}/napglow")
    message(FATAL_ERROR "build/arm/napglow is not built yet; build it first: "
                        "cmake --build --preset arm")
endif()
include("${napglow_arm_tree}/CPackConfig.cmake")
