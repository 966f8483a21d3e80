# Run by cpack once it has made a package (CPACK_POST_BUILD_SCRIPTS), so that
# the package's bytes depend on its contents and SOURCE_DATE_EPOCH alone.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    # CPack 3.25 writes an archive's entries in the file system's order, with the
    # builder's owner, so GNU tar packs the staged files again.
    get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
    execute_process(COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner
                            --mtime=@$ENV{SOURCE_DATE_EPOCH} --mode=u=rwX,go=rX
                            --format=gnu -C "${CPACK_TEMPORARY_DIRECTORY}/.." -cf - ${top}
                    COMMAND gzip -9n OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
  elseif(package MATCHES "\\.(deb|zip)$")
    # The .deb's ar members take their modes from the umask, and a .zip's
    # dates are the builder's local time; strip-nondeterminism sets both.
    find_program(STRIP_NONDETERMINISM strip-nondeterminism REQUIRED)
    string(REPLACE "deb" "ar" type "${CMAKE_MATCH_1}")
    execute_process(COMMAND "${STRIP_NONDETERMINISM}" --normalizers=+ar -t ${type}
                            -T $ENV{SOURCE_DATE_EPOCH} "${package}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
