# What `cpack --preset arm` reads.
set(NAPGLOW_PACKAGE_TREE arm)
include("${CMAKE_CURRENT_LIST_DIR}/package-phone.cmake")
