# What makes the files a package carries beside the program, at configure time.

# Sets each `out` to the release day, FIBONACCI_SOURCE_DATE_EPOCH, as
# string(TIMESTAMP) writes it in the `format` before it, in UTC:
#   fibonacci_release_day(FORMAT OUT [FORMAT OUT]...)
# string(TIMESTAMP) reads the time from SOURCE_DATE_EPOCH; nothing else in the
# configure does, and the setting ends with the configure's process.
function(fibonacci_release_day)
  set(ENV{SOURCE_DATE_EPOCH} ${FIBONACCI_SOURCE_DATE_EPOCH})
  while(ARGN)
    list(POP_FRONT ARGN format out)
    string(TIMESTAMP day "${format}" UTC)
    set(${out} "${day}" PARENT_SCOPE)
  endwhile()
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
  file(WRITE "${file}.new" "${content}")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
endfunction()

# Writes `output`, the text file `input` with CR LF line ends, as Windows'
# own editors want them.
function(fibonacci_crlf input output)
  file(READ "${input}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  fibonacci_write("${output}" "${text}")
endfunction()

# Writes `file`.gz, compressed as Debian ships manual pages and changelogs,
# with no name or time stamp inside (-n), so that the same text makes the same
# bytes.
function(fibonacci_gzip file)
  find_program(FIBONACCI_GZIP gzip DOC "gzip, which compresses the manual page and changelog" REQUIRED)
  execute_process(COMMAND ${FIBONACCI_GZIP} -9 -n -c ${file} OUTPUT_FILE ${file}.gz.new
                  COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE ${file}.gz.new ${file}.gz ONLY_IF_DIFFERENT)
endfunction()
