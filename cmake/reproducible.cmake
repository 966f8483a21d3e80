# The same sources make the same program, byte for byte, wherever and whenever
# they are built. GNU ld writes the link's time into a Windows .exe's header
# unless told not to; the link option is tried as cmake/static_link.cmake
# tries its steps, and taken where it links.
function(fibonacci_reproducible target)
  if(NOT WIN32 OR MSVC)
    return()
  endif()
  set(program "int main() {}\n")
  fibonacci_check_link(FIBONACCI_TAKES_NO_TIMESTAMP "${program}" ${ARGN}
                       -Wl,--no-insert-timestamp)
  if(FIBONACCI_TAKES_NO_TIMESTAMP)
    target_link_options(${target} INTERFACE -Wl,--no-insert-timestamp)
  endif()
endfunction()
