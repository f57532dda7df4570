# What `cpack --preset arm` reads: the package configuration that configuring
# the arm preset writes, or, before that, a message that says what to run.
set(napglow_arm_config "${CMAKE_CURRENT_LIST_DIR}/../build/arm/CPackConfig.cmake")
if(NOT EXISTS "${napglow_arm_config}")
    message(FATAL_ERROR "build/arm is not configured yet; build the phone binary first: "
                        "cmake --preset arm && cmake --build --preset arm")
endif()
include("${napglow_arm_config}")
