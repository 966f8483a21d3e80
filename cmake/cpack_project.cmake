# Read by cpack once for each package it makes (CPACK_PROJECT_CONFIG_FILE).

# Every file in the packages is dated the release day, so that two builds of
# one version make the same bytes; a SOURCE_DATE_EPOCH set for cpack wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_FIBONACCI_SOURCE_DATE_EPOCH}")
endif()

# Each package takes the install components meant for it, named here, as
# those beyond the program's own are left out of every other install:
#   Unspecified  the program and its manual page
#   debian-doc   the copyright file and changelog in Debian's formats, also
#                installed by `cmake --install`
#   lintian      the .deb's lintian overrides, in the static-pie build only
#                (elsewhere an empty component)
#   top          README, licence, changelog and notices at the top of the
#                .tar.gz and .zip (and the manual, as text, in the .zip)
#   rpm          the licence files and documents where an RPM keeps them
# The source package installs no project, and is left alone.
if(CPACK_INSTALL_CMAKE_PROJECTS)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_directory)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 project)
  set(components_DEB Unspecified debian-doc lintian)
  set(components_RPM Unspecified rpm)
  set(components_TGZ Unspecified debian-doc top)
  set(components_ZIP Unspecified debian-doc top)
  set(components ${components_${CPACK_GENERATOR}})
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  foreach(component IN LISTS components)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${build_directory}" "${project}" "${component}" "/")
  endforeach()
endif()

# Debian's and RPM's policies want the packager's address, which only the
# publisher can give.
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "<[^<>@ ]+@[^<> ]+>$" AND CPACK_GENERATOR MATCHES "^(DEB|RPM|TGZ)$")
  message(WARNING "fibonacci: FIBONACCI_MAINTAINER gives no \"Name <address>\", so cpack makes "
                  "no .deb or .rpm")
  if(NOT CPACK_GENERATOR STREQUAL "TGZ")
    message(FATAL_ERROR "fibonacci: no ${CPACK_GENERATOR} package without an address")
  endif()
endif()
