# Run by cpack once a package's files are staged (CPACK_PRE_BUILD_SCRIPTS).
# CMake makes the staged directories with mkdir, which the builder's umask
# masks, and the packages would keep those modes: here they become 0755.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE
     OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
