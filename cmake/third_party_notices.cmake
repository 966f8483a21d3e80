# Writes THIRD-PARTY-NOTICES and Debian's copyright file in `dir` for a program
# linked as `link_kind` (cmake/static_link.cmake), from the facts below and the
# toolchain's answers; sets `out_licences` to the SPDX names of the libraries
# linked in and `out_glibc` to the Debian version of their glibc, if any.
function(fibonacci_third_party_notices link_kind dir out_licences out_glibc)
  separate_arguments(flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS}")
  # Nothing of the caller's variables of these names reaches the files.
  foreach(name IN ITEMS components glibc list texts licences dep5_names dep5 header)
    set(${name} "")
  endforeach()
  if(link_kind MATCHES "^static(-pie)?$" AND NOT WIN32)
    list(APPEND components glibc)
    # libc.a carries libc.so.6's banner, with Debian's source version where Debian built it.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-file-name=libc.a
                    OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(STRINGS "${libc}" banner REGEX "^GNU C Library .* version [0-9.]+\\.$" LIMIT_COUNT 1)
    string(REGEX REPLACE "^.* version ([0-9.]+)\\.$" "\\1" version "${banner}")
    set(title_glibc "the GNU C Library (glibc) ${version}")
    set(spdx_glibc LGPL-2.1-or-later)
    set(copyright_glibc "Copyright (C) Free Software Foundation, Inc., and others")
    set(source_glibc "https://ftp.gnu.org/gnu/glibc/glibc-${version}.tar.xz")
    set(text_glibc /usr/share/common-licenses/LGPL-2.1)
    set(dep5_glibc "LGPL-2.1+\n On Debian systems, the licence's text is in ${text_glibc}.")
    if(banner MATCHES "\\(Debian GLIBC ([^)]+)\\)")
      set(glibc "${CMAKE_MATCH_1}")
      string(REPLACE "+" "%2B" snapshot "${glibc}")
      string(PREPEND source_glibc "Debian's source package glibc ${glibc}, which `apt-get source glibc=${glibc}` fetches and https://snapshot.debian.org/package/glibc/${snapshot}/ keeps (this project's releases carry it as glibc-${glibc}-source.tar); upstream, ")
    else()
      message(WARNING "fibonacci: the libc.a linked names no Debian glibc; "
                      "whoever passes the program on must offer glibc's source with it")
    endif()
  endif()
  if(link_kind MATCHES "^static")
    list(APPEND components gcc)
    # GCC's own version (CMake's is 12.0.0 for MinGW's 12-posix); Clang's GCC names its directory.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpfullversion
                      OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
    else()
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-libgcc-file-name
                      OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(REGEX REPLACE "^.*/([^/]+)/[^/]+$" "\\1" version "${version}")
    endif()
    set(title_gcc "GCC's runtime libraries (libstdc++, libgcc) ${version}")
    set(spdx_gcc "GPL-3.0-or-later WITH GCC-exception-3.1")
    set(copyright_gcc "Copyright (C) Free Software Foundation, Inc.")
    set(source_gcc "https://gcc.gnu.org/")
    # The exception lets the program go under its own licence, so GPL-3.0 is named, not quoted.
    file(GLOB copyright /usr/share/doc/gcc-*-base/copyright /usr/share/doc/gcc-mingw-w64-base/copyright)
    list(GET copyright 0 copyright)
    file(READ "${copyright}" text)
    string(REGEX MATCH "GCC RUNTIME LIBRARY EXCEPTION.*requirements of the license of GCC\\.\n" text "${text}")
    set(text_gcc "${text}\nGPL-3.0 itself: /usr/share/common-licenses/GPL-3, https://www.gnu.org/licenses/gpl-3.0.txt\n")
    fibonacci_dep5_indent("${text_gcc}" text)
    set(dep5_gcc "GPL-3+ with GCC-3.1 exception\n${text}")
    if(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
      list(APPEND components llvm)
      set(title_gcc "GCC's runtime library (libgcc) ${version}")
      set(title_llvm "LLVM's C++ library (libc++, libc++abi) ${CMAKE_CXX_COMPILER_VERSION}")
      set(spdx_llvm "Apache-2.0 WITH LLVM-exception")
      set(copyright_llvm "Copyright the LLVM Project contributors")
      set(source_llvm "https://github.com/llvm/llvm-project, release ${CMAKE_CXX_COMPILER_VERSION}")
      set(text_llvm /usr/share/common-licenses/Apache-2.0)
      set(dep5_llvm "Apache-2.0 with LLVM exception\n On Debian systems, the Apache licence's text is in ${text_llvm}.")
    endif()
  endif()
  if(MINGW)
    list(APPEND components mingw)
    # The runtime's headers say its version.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-file-name=libmingwex.a
                    OUTPUT_VARIABLE lib OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(header "${lib}/../../include/_mingw_mac.h" ABSOLUTE)
    file(STRINGS "${header}" version
         REGEX "^#define __MINGW64_VERSION_(MAJOR|MINOR|BUGFIX) [0-9]+$")
    string(REGEX REPLACE "#define __MINGW64_VERSION_[A-Z]+ " "" version "${version}")
    list(JOIN version "." version)
    set(title_mingw "the MinGW-w64 runtime (mingw-w64-crt, winpthreads) ${version}")
    set(spdx_mingw "ZPL-2.1 AND MIT AND LicenseRef-MinGW-w64-runtime")
    set(copyright_mingw "Copyright 2009-2016 the mingw-w64 project; the other holders are named below")
    set(source_mingw "https://www.mingw-w64.org/")
    # Debian's MinGW-w64 copyright file names the holders and quotes every licence.
    set(text_mingw /usr/share/doc/mingw-w64-common/copyright)
  endif()

  if(components)
    set(notices "Third-party notices\n\nfibonacci is under the MIT licence (LICENSE). Its program (${link_kind} link) carries these\nlibraries inside it, each under its own licence, whose texts follow. Its own source, with which\nanyone may relink it with changed libraries, is released beside it.\n")
  else()
    set(notices "fibonacci is linked with no other library inside it: it loads the C and C++ runtime libraries\nof the system it runs on, under their own licences.\n")
  endif()
  foreach(component IN LISTS components)
    string(APPEND list "\n${title_${component}}\n  SPDX-License-Identifier: ${spdx_${component}}\n  ${copyright_${component}}\n  Source: ${source_${component}}\n")
    if(EXISTS "${text_${component}}")
      file(READ "${text_${component}}" text_${component})
    endif()
    string(APPEND texts "\n\n== The licence of ${title_${component}}\n\n${text_${component}}")
    list(APPEND licences "${spdx_${component}}")
    if(dep5_${component})
      string(REGEX MATCH "^[^\n]+" name "${dep5_${component}}")
      string(APPEND dep5_names " and ${name}")
      string(APPEND dep5 "\nLicense: ${dep5_${component}}\n")
    endif()
  endforeach()
  fibonacci_write("${dir}/THIRD-PARTY-NOTICES" "${notices}${list}${texts}")

  # LICENSE's "Copyright (c) YEARS HOLDER" line names the holder; the MIT text
  # after it Debian's format calls Expat, as there is more than one MIT licence.
  file(READ "${CMAKE_SOURCE_DIR}/LICENSE" text)
  if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "fibonacci: LICENSE has no \"Copyright (c) ...\" line before its text")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  fibonacci_dep5_indent("${CMAKE_MATCH_2}" terms)
  if(components)
    fibonacci_dep5_indent("The program is linked statically with these libraries:\n${list}" comment)
    set(header "\nLicense: Expat${dep5_names}\nComment:\n${comment}")
  endif()
  fibonacci_write("${dir}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: fibonacci${header}

Files: *
Copyright: ${holder}
License: Expat
Comment: The MIT licence of the source's LICENSE file.

License: Expat
${terms}
${dep5}")
  set(${out_licences} "${licences}" PARENT_SCOPE)
  set(${out_glibc} "${glibc}" PARENT_SCOPE)
endfunction()

# Indents `text` as Debian's copyright format continues a field, empty lines as " .".
function(fibonacci_dep5_indent text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
