# Read by cpack once for each package it makes (CPACK_PROJECT_CONFIG_FILE).

# Packages dated the release day, so two builds of a version match; one set for cpack wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_FIBONACCI_SOURCE_DATE_EPOCH}")
endif()

# The .deb takes its components (cmake/packaging.cmake), all in one package.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL ${CPACK_FIBONACCI_DEB_COMPONENTS})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()

if(CPACK_FIBONACCI_NO_ADDRESS)
  message(WARNING "fibonacci: FIBONACCI_MAINTAINER gives no \"Name <address>\", so cpack makes "
                  "no .deb or .rpm")
endif()
