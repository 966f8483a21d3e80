# Run by cpack once the files of a binary package are staged, before it packs
# them (CPACK_PRE_BUILD_SCRIPTS). The staged files have the builder's umask in
# their modes, which the packages would keep: here every directory becomes
# 0755, the programs in bin/ 0755 and every other file 0644. The ELF program
# also loses its .comment section, the compilers' version strings, which
# strip leaves and nothing reads.

# The source package's staged tree is left as it is: its scripts keep their
# execute bits, and cmake/cpack_post_build.cmake sets its modes from them.
if(NOT CPACK_INSTALL_CMAKE_PROJECTS)
  return()
endif()

file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
file(CHMOD "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    continue()
  elseif(IS_DIRECTORY "${path}" OR path MATCHES "/bin/[^/]+$")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    if(CPACK_FIBONACCI_OBJCOPY AND NOT IS_DIRECTORY "${path}")
      execute_process(COMMAND "${CPACK_FIBONACCI_OBJCOPY}" --remove-section=.comment "${path}"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "fibonacci: objcopy could not remove .comment from ${path}")
      endif()
    endif()
  else()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
