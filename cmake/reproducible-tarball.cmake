# Run by cpack once it has made the phone tarball: makes it again from the
# same staged files with GNU tar and gzip, so that one commit gives the same
# bytes wherever and whenever it is packed: every file time is the last
# commit's (SOURCE_DATE_EPOCH, when set, wins), the owner is root, names
# stand in order, modes do not follow the umask, and the gzip header holds
# neither a time nor a name.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
    execute_process(COMMAND git -C "${CPACK_NAPGLOW_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR epoch STREQUAL "")
        message(FATAL_ERROR "no commit to take file times from: set SOURCE_DATE_EPOCH")
    endif()
endif()

get_filename_component(staged_name "${CPACK_TEMPORARY_DIRECTORY}" NAME)
get_filename_component(staged_parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(
        COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
                    --mtime=@${epoch} --format=gnu -cf - "${staged_name}"
        COMMAND gzip -9 -n
        WORKING_DIRECTORY "${staged_parent}" OUTPUT_FILE "${package}" RESULTS_VARIABLE results)
    if(NOT results STREQUAL "0;0")
        message(FATAL_ERROR "tar or gzip failed (${results}) for ${package}")
    endif()
endforeach()
