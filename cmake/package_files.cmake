# The files a package carries beside the program, made from the sources at
# configure time: the release day as each format writes it, Debian's
# copyright file, and text with Windows' line ends.

# Sets `out` to the release day, FIBONACCI_SOURCE_DATE_EPOCH, as
# string(TIMESTAMP) writes it in `format`, in UTC.
function(fibonacci_release_day format out)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${FIBONACCI_SOURCE_DATE_EPOCH})
  string(TIMESTAMP day "${format}" UTC)
  if(DEFINED saved)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${out} "${day}" PARENT_SCOPE)
endfunction()

# Fails unless the newest release entry of the Markdown changelog `file`, the
# first "## VERSION (YYYY-MM-DD)" heading below Unreleased, is `version` of
# `date`, so that the files cannot tell different stories. (Entries up to
# 1.3.0 also carry their time of day.)
function(fibonacci_check_changelog file version date)
  file(STRINGS "${file}" heading REGEX "^## [0-9]" LIMIT_COUNT 1)
  string(REPLACE "." "\\." pattern "${version}")
  if(NOT heading MATCHES "^## ${pattern} \\(${date}( [0-9:]+ UTC)?\\)$")
    message(FATAL_ERROR "fibonacci: ${file}'s newest release is \"${heading}\", "
                        "project() and FIBONACCI_SOURCE_DATE_EPOCH say ${version} of ${date}")
  endif()
endfunction()

# Writes `content` to `file` unless the file holds it already, so that what is
# made from the file is not made again at each configure.
function(fibonacci_write file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()

# Writes `output`, Debian's machine-readable copyright file, from the licence
# file `input`: its "Copyright (c) YEARS HOLDER" line names the holder, and the
# text after that line is the licence's. The licence is MIT, which Debian's
# format names Expat, as there is more than one MIT licence. The third-party
# libraries' `header` fields and licence `paragraphs` join the program's.
function(fibonacci_debian_copyright input output package header paragraphs)
  file(READ "${input}" text)
  if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "fibonacci: ${input} has no \"Copyright (c) ...\" line before its text")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  fibonacci_dep5_indent("${CMAKE_MATCH_2}" terms)
  if(header)
    set(header "\n${header}")
  endif()
  fibonacci_write("${output}"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${package}${header}

Files: *
Copyright: ${holder}
License: Expat
Comment: The MIT licence of the source's LICENSE file.

License: Expat
${terms}
${paragraphs}")
endfunction()

# Writes `output`, the text file `input` with CR LF line ends, as Windows'
# own editors want them.
function(fibonacci_crlf input output)
  file(READ "${input}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  fibonacci_write("${output}" "${text}")
endfunction()

# Compresses `file` as Debian ships manual pages and changelogs, with no name
# or time stamp inside (-n), so that the same text makes the same bytes, when
# CMake configures, so that an install after any build finds it. Sets
# `result` to the file to install: the compressed one, or `file` itself where
# no gzip was found.
function(fibonacci_gzip file result)
  find_program(FIBONACCI_GZIP gzip DOC "gzip, which compresses the manual page and changelog")
  if(NOT FIBONACCI_GZIP)
    set(${result} ${file} PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${FIBONACCI_GZIP} -9 -n -c ${file} OUTPUT_FILE ${file}.gz.new
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "fibonacci: gzip could not compress ${file}")
  endif()
  file(COPY_FILE ${file}.gz.new ${file}.gz ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.gz.new)
  set(${result} ${file}.gz PARENT_SCOPE)
endfunction()
