# Run by cpack once a package's files are staged (CPACK_PRE_BUILD_SCRIPTS).
# CMake makes the staged directories with mkdir, which the builder's umask
# masks, and the packages would keep those modes: here they become 0755.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged ITEMS "${CPACK_TEMPORARY_DIRECTORY}")
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  elseif(path MATCHES "/bin/[^/]+$" AND CPACK_FIBONACCI_OBJCOPY)
    # strip leaves the compilers' version strings, which Debian's dh_strip
    # removes too.
    execute_process(COMMAND "${CPACK_FIBONACCI_OBJCOPY}" --remove-section=.comment "${path}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
