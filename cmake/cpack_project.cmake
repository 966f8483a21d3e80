# Read by cpack once for each package it makes (CPACK_PROJECT_CONFIG_FILE).

# Every file in the packages is dated the release day, so that two builds of
# one version make the same bytes; a SOURCE_DATE_EPOCH set for cpack wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_FIBONACCI_SOURCE_DATE_EPOCH}")
endif()

# The lintian overrides are for the .deb alone: its install component is left
# out of every other install, and named here.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_directory)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 project)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${build_directory};${project};Unspecified;/"
                                   "${build_directory};${project};lintian;/")
endif()
