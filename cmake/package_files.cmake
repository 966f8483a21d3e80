# What makes the files a package carries beside the program, at configure time.

# Writes `content` to `file` unless it holds it already, so nothing made from it is made again.
function(fibonacci_write file content)
  file(WRITE "${file}.new" "${content}")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
endfunction()

# Writes `output`, the text file `input` with CR LF line ends.
function(fibonacci_crlf input output)
  file(READ "${input}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  fibonacci_write("${output}" "${text}")
endfunction()

# Writes `file`.gz as Debian ships manual pages, with no name or time inside (-n) to vary.
function(fibonacci_gzip file)
  find_program(FIBONACCI_GZIP gzip DOC "gzip, which compresses the manual page and changelog" REQUIRED)
  execute_process(COMMAND ${FIBONACCI_GZIP} -9 -n -c ${file} OUTPUT_FILE ${file}.gz.new
                  COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE ${file}.gz.new ${file}.gz ONLY_IF_DIFFERENT)
endfunction()
