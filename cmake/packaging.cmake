# Every file is made when CMake configures, so that an install after a build
# of the program alone finds them all; doc/packaging.md says what each holds.
set(FIBONACCI_MAINTAINER "" CACHE STRING
    "Who publishes the packages, as Name <address>: the .deb's Maintainer and the changelog's; without it cpack makes no .deb or .rpm")
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/package_files.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/third_party_notices.cmake)
# The release day as string(TIMESTAMP) writes it, which reads the time from
# SOURCE_DATE_EPOCH (nothing else in the configure does).
set(ENV{SOURCE_DATE_EPOCH} ${FIBONACCI_SOURCE_DATE_EPOCH})
string(TIMESTAMP FIBONACCI_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP deb_day "%a, %d %b %Y" UTC)
string(TIMESTAMP rpm_day "%a %b %d %Y" UTC)
# CHANGELOG.md's newest release entry must be this version of this day, so
# that the files cannot tell different stories (up to 1.3.0 with the time too).
file(STRINGS CHANGELOG.md heading REGEX "^## [0-9]" LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT heading MATCHES "^## ${version_pattern} \\(${FIBONACCI_RELEASE_DATE}( [0-9:]+ UTC)?\\)$")
  message(FATAL_ERROR "fibonacci: CHANGELOG.md's newest release is \"${heading}\", "
                      "project() and FIBONACCI_SOURCE_DATE_EPOCH say ${PROJECT_VERSION} of ${FIBONACCI_RELEASE_DATE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS CHANGELOG.md LICENSE README.md)
set(doc ${CMAKE_BINARY_DIR}/doc)
configure_file(doc/fibonacci.1.in ${doc}/fibonacci.1 @ONLY)
fibonacci_third_party_notices(${FIBONACCI_LINK_KIND} ${doc} third_party_licences FIBONACCI_GLIBC_SOURCE)
install(TARGETS fibonacci RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compilers' version strings, which strip leaves and lintian asks to remove.
if(NOT WIN32 AND CMAKE_OBJCOPY)
  add_custom_command(TARGET fibonacci POST_BUILD VERBATIM
                     COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:fibonacci>)
endif()
if(WIN32)
  # Windows' own editors want CR LF; the manual page goes as text where groff renders it.
  foreach(file README.md CHANGELOG.md LICENSE ${doc}/THIRD-PARTY-NOTICES)
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "^(LICENSE|THIRD-PARTY-NOTICES)$" "\\1.txt" name ${name})
    fibonacci_crlf(${file} ${doc}/windows/${name})
    install(FILES ${doc}/windows/${name} DESTINATION .)
  endforeach()
  find_program(FIBONACCI_GROFF groff DOC "groff, which renders the manual page as text for the .zip")
  if(FIBONACCI_GROFF)
    execute_process(COMMAND ${FIBONACCI_GROFF} -man -Tascii -P-cbou ${doc}/fibonacci.1
                    OUTPUT_FILE ${doc}/fibonacci.txt COMMAND_ERROR_IS_FATAL ANY)
    fibonacci_crlf(${doc}/fibonacci.txt ${doc}/windows/MANUAL.txt)
    install(FILES ${doc}/windows/MANUAL.txt DESTINATION .)
  else()
    message(WARNING "fibonacci: no groff here, so the .zip will lack MANUAL.txt, which --help names")
  endif()
else()
  fibonacci_gzip(${doc}/fibonacci.1)
  install(FILES ${doc}/fibonacci.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The .deb's and .rpm's changelogs, shipped only with an address, point to CHANGELOG.md.
  set(pointer "CHANGELOG.md, in this package, says what each version brought.")
  fibonacci_write(${doc}/changelog "fibonacci (${FIBONACCI_VERSION}) unstable; urgency=medium\n\n  * ${pointer}\n\n -- ${FIBONACCI_MAINTAINER}  ${deb_day} 00:00:00 +0000\n")
  fibonacci_gzip(${doc}/changelog)
  fibonacci_write(${doc}/rpm-changelog "* ${rpm_day} ${FIBONACCI_MAINTAINER} - ${FIBONACCI_VERSION}-1\n- ${pointer}\n")
  install(FILES LICENSE ${doc}/THIRD-PARTY-NOTICES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT doc)
  install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT changelog)
  install(FILES ${doc}/changelog.gz ${doc}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian-doc EXCLUDE_FROM_ALL)
  # The override answers a false positive of the static-pie program alone.
  if(FIBONACCI_LINK_KIND STREQUAL "static-pie")
    install(FILES doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME fibonacci COMPONENT lintian EXCLUDE_FROM_ALL)
  endif()
endif()

# The packages cpack makes; the values reach it as written, regular expressions too.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_VENDOR "The fibonacci project")
# A noun phrase, as Debian's synopsis wants it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact Fibonacci series writer, as many terms as asked for")
# Lines as a package manager shows them, in 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "fibonacci asks for a number of terms on standard input, writes that many"
       "terms of the Fibonacci series as exact decimal numbers, however large they"
       "grow, and then how many loop steps that took.")
set(CPACK_STRIP_FILES ON)
# The packages alone in packages/, cpack's work beside it.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_FIBONACCI_SOURCE_DATE_EPOCH ${FIBONACCI_SOURCE_DATE_EPOCH})
set(CPACK_FIBONACCI_DEB_COMPONENTS Unspecified changelog debian-doc lintian)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_pre_build.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_post_build.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR TGZ)
elseif(FIBONACCI_MAINTAINER MATCHES "<[^<>@ ]+@[^<> ]+>$")
  set(CPACK_GENERATOR DEB RPM TGZ)
  if(CMAKE_CROSSCOMPILING)
    # rpmbuild makes packages for the machine it runs on.
    list(REMOVE_ITEM CPACK_GENERATOR RPM)
  endif()
else()
  # Debian's and RPM's policies want the publisher's address; cpack warns of its lack.
  set(CPACK_GENERATOR TGZ)
  set(CPACK_FIBONACCI_NO_ADDRESS ON)
endif()
# The platform in the archives' names as the compiler names its target.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE platform
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
string(REPLACE "-pc-" "-" platform "${platform}")
if(NOT platform)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}-${CMAKE_SYSTEM_NAME}" platform)
endif()
set(CPACK_PACKAGE_VERSION ${FIBONACCI_VERSION})
set(CPACK_PACKAGE_FILE_NAME fibonacci-${FIBONACCI_VERSION}-${platform})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FIBONACCI_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
# CPack has no variable for Built-Using, so the field follows the Section line.
if(FIBONACCI_GLIBC_SOURCE)
  string(APPEND CPACK_DEBIAN_PACKAGE_SECTION "\nBuilt-Using: glibc (= ${FIBONACCI_GLIBC_SOURCE})")
endif()
set(CPACK_FIBONACCI_GLIBC_SOURCE "${FIBONACCI_GLIBC_SOURCE}")
# CPack's `dpkg --print-architecture` names the packing machine, not a cross build's target.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t ${platform} ERROR_QUIET
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# A self-contained program needs no package, nor the loader rpm finds named in a static-pie
# one; a program that loads shared libraries depends on their packages.
if(FIBONACCI_LINK_KIND MATCHES "^static(-pie)?$")
  set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Under the program's licence and the linked libraries' (SPDX names), owning its paths alone.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
list(PREPEND third_party_licences MIT)
list(JOIN third_party_licences " AND " CPACK_RPM_PACKAGE_LICENSE)
# rpm's own name for no group, where CPack would write "unknown".
set(CPACK_RPM_PACKAGE_GROUP "Unspecified")
set(CPACK_PACKAGE_RELOCATABLE OFF)
# RPM wants the summary capitalised, and without the package's name.
set(CPACK_RPM_PACKAGE_SUMMARY "Exact writer of the series 0 1 1 2 3 5 8 ..., as many terms as asked")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_CHANGELOG_FILE ${doc}/rpm-changelog)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
# The build's host and time stay out of the header, the files' dates are the
# release day's, and no build-id links or debug package are made.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
       "%define _buildhost reproducible"
       "%define use_source_date_epoch_as_buildtime 1"
       "%define clamp_mtime_to_source_date_epoch 1"
       "%define _build_id_links none"
       "%define debug_package %{nil}")
# rpm takes what is under /usr/share/doc for documents by itself.
set(CPACK_RPM_USER_FILELIST "%license /usr/share/doc/fibonacci/LICENSE"
                            "%license /usr/share/doc/fibonacci/THIRD-PARTY-NOTICES")

include(CPack)
# CPack's own source package would pack the working tree, build directories
# and untracked files too; its target package_source says where to look.
file(WRITE ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake
     "message(FATAL_ERROR \"The source tarball is made by the target source_tarball\")\n")
add_custom_target(source_tarball
                  COMMAND ${CMAKE_COMMAND} -DFIBONACCI_PACKAGES=${CMAKE_BINARY_DIR}/packages
                          -P ${CMAKE_CURRENT_LIST_DIR}/source_tarball.cmake
                  VERBATIM)
