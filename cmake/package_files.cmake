# What makes the files a package carries beside the program, at configure time.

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
