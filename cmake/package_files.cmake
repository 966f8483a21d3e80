# The files a package carries beside the program, made from the sources at
# configure time: the release day as the time stamps want it, the changelog
# and copyright file in Debian's formats, and text with Windows' line ends.

# Sets `out_epoch` to the seconds from 1970-01-01 to the start of `date`
# (YYYY-MM-DD, UTC) and `out_day` to the day as a Debian changelog writes it
# ("Tue, 15 Dec 2026"). CMake reads no dates, so the days are counted in the
# Gregorian calendar from 0000-03-01, which puts each leap day at the end of
# its year.
function(fibonacci_day_start date out_epoch out_day)
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "fibonacci: \"${date}\" is not a date as YYYY-MM-DD")
  endif()
  set(year_text ${CMAKE_MATCH_1})
  set(day_text ${CMAKE_MATCH_3})
  # Leading zeros removed, as math() would read them as octal.
  string(REGEX REPLACE "^0*([0-9]+)-0*([0-9]+)-0*([0-9]+)$" "\\1;\\2;\\3" fields "${date}")
  list(GET fields 0 year)
  list(GET fields 1 month)
  list(GET fields 2 day)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR days "365 * ${year} + ${year} / 4 - ${year} / 100 + ${year} / 400
                  + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
  # 1970-01-01 was a Thursday.
  set(weekdays Thu Fri Sat Sun Mon Tue Wed)
  math(EXPR weekday "${days} % 7")
  list(GET weekdays ${weekday} weekday_name)
  math(EXPR seconds "${days} * 86400")
  set(${out_epoch} ${seconds} PARENT_SCOPE)
  set(${out_day} "${weekday_name}, ${day_text} ${month_name} ${year_text}" PARENT_SCOPE)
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

# Writes `output`, Debian's changelog, from the Markdown changelog `input`:
# each "## VERSION (YYYY-MM-DD HH:MM UTC)" heading starts an entry, each "- "
# line an item, and an item's indented lines continue it; other lines are for
# readers of the Markdown only. Each entry ends with `maintainer` and its
# time. The newest entry must be `version` of `date`, so that the files cannot
# tell different stories.
function(fibonacci_debian_changelog input output package version date maintainer)
  if(NOT maintainer)
    set(maintainer "The ${package} project")
  endif()
  file(READ "${input}" text)
  # Lines as list items: no character of the text may act as a separator.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "`" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(debian "")
  set(first TRUE)
  set(trailer "")
  foreach(line IN LISTS lines)
    string(REPLACE "<semicolon>" ";" line "${line}")
    if(line MATCHES "^## ([^ ]+) \\(([0-9-]+) ([0-9][0-9]:[0-9][0-9]) UTC\\)$")
      set(entry_version ${CMAKE_MATCH_1})
      set(entry_date ${CMAKE_MATCH_2})
      set(entry_time ${CMAKE_MATCH_3})
      if(first AND NOT (entry_version STREQUAL version AND entry_date STREQUAL date))
        message(FATAL_ERROR "fibonacci: ${input} begins with ${entry_version} of ${entry_date}, "
                            "project() says ${version} of ${date}")
      endif()
      fibonacci_day_start(${entry_date} unused entry_day)
      string(APPEND debian "${trailer}${package} (${entry_version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${entry_day} ${entry_time}:00 +0000\n\n")
      set(first FALSE)
    elseif(NOT first AND line MATCHES "^- (.*)$")
      string(APPEND debian "  * ${CMAKE_MATCH_1}\n")
    elseif(NOT first AND line MATCHES "^  ([^ ].*)$")
      string(APPEND debian "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(first)
    message(FATAL_ERROR "fibonacci: ${input} has no \"## VERSION (YYYY-MM-DD HH:MM UTC)\" entry")
  endif()
  string(REGEX REPLACE "\n+$" "\n" trailer "${trailer}")
  fibonacci_write("${output}" "${debian}${trailer}")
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
