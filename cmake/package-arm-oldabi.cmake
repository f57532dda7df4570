# What `cpack --preset arm-oldabi` reads.
set(NAPGLOW_PACKAGE_TREE arm-oldabi)
include("${CMAKE_CURRENT_LIST_DIR}/package-phone.cmake")
