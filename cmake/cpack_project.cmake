# Read by cpack once for each package it makes (CPACK_PROJECT_CONFIG_FILE).

# Every file in the packages is dated the release day, so that two builds of
# one version make the same bytes; a SOURCE_DATE_EPOCH set for cpack wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_FIBONACCI_SOURCE_DATE_EPOCH}")
endif()

# The install components each package takes (cmake/packaging.cmake):
#   Unspecified  the program and its manual page
#   doc          licence, notices and README in the documents' directory
#   changelog    CHANGELOG.md there (the .tar.gz's too, which changelog.gz names)
#   debian-doc   the copyright file and changelog in Debian's formats
#   lintian      the .deb's lintian overrides (static-pie builds only)
#   top          README, licence, changelog and notices at the top of the
#                .tar.gz and .zip (and the manual, as text, in the .zip)
#   rpm          the licence files and README where an RPM keeps them
# All in one package, an archive's in a directory named as the archive.
set(CPACK_COMPONENTS_ALL ${CPACK_FIBONACCI_COMPONENTS_${CPACK_GENERATOR}})
set(CPACK_${CPACK_GENERATOR}_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

if(CPACK_FIBONACCI_NO_ADDRESS)
  message(WARNING "fibonacci: FIBONACCI_MAINTAINER gives no \"Name <address>\", so cpack makes "
                  "no .deb or .rpm")
endif()
