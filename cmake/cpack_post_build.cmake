# Run by cpack once it has made a package (CPACK_POST_BUILD_SCRIPTS), so that
# the package's bytes depend on its contents and SOURCE_DATE_EPOCH alone.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    # CPack 3.25 writes an archive's entries in the order the file system
    # lists them, with the builder's owner, so GNU tar writes it again.
    set(unpacked "${package}.d")
    file(REMOVE_RECURSE "${unpacked}")
    file(MAKE_DIRECTORY "${unpacked}")
    execute_process(COMMAND tar -xzf "${package}" -C "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB top RELATIVE "${unpacked}" "${unpacked}/*")
    execute_process(COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner
                            --mtime=@$ENV{SOURCE_DATE_EPOCH} --mode=u=rwX,go=rX
                            --format=gnu -C "${unpacked}" -cf - ${top}
                    COMMAND gzip -9n OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${unpacked}")
  elseif(package MATCHES "\\.(deb|zip)$")
    # The .deb's ar members take their modes from the umask, and a .zip's
    # dates are the builder's local time; strip-nondeterminism sets both.
    find_program(STRIP_NONDETERMINISM strip-nondeterminism REQUIRED)
    string(REGEX REPLACE "^.*\\.(deb|zip)$" "\\1" type "${package}")
    string(REPLACE "deb" "ar" type "${type}")
    execute_process(COMMAND "${STRIP_NONDETERMINISM}" --normalizers=+ar -t ${type}
                            -T $ENV{SOURCE_DATE_EPOCH} "${package}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
