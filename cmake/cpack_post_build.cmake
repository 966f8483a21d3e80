# Run by cpack once it has made a package, before it copies it out and sums
# it (CPACK_POST_BUILD_SCRIPTS). CPack writes a .tar.gz, .tar.xz or .zip in
# the order the file system lists the staged files, with their owners, and a
# .zip with dates in the builder's time zone; cmake/normalise_archive.py
# writes each again, sorted, with owner 0, modes 0755 and 0644, and the
# release day as every date, so that any two builds of one version match.
# In a .deb it sets the modes of the three members, which CPack takes from
# the builder's umask. The .rpm is left as rpmbuild makes it.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.(deb|tar\\.gz|tar\\.xz|zip)$")
    continue()
  endif()
  if(NOT CPACK_FIBONACCI_PYTHON)
    message(WARNING "fibonacci: no Python 3 was found at configure time, so ${package} keeps "
                    "CPack's order, owners and dates and is not reproducible")
    continue()
  endif()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    set(epoch "${CPACK_FIBONACCI_SOURCE_DATE_EPOCH}")
  endif()
  execute_process(COMMAND "${CPACK_FIBONACCI_PYTHON}" "${CPACK_FIBONACCI_NORMALISE}"
                          "${package}" "${epoch}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "fibonacci: ${CPACK_FIBONACCI_NORMALISE} failed on ${package}")
  endif()
endforeach()
