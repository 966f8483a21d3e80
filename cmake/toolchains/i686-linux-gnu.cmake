# Cross build for 32-bit x86 (i686): 32-bit size_t and pointers, and none of
# the AVX2/AVX-512 kernels, so the portable word kernel runs with 32-bit sizes.
# Debian's g++-i686-linux-gnu.
set(FIBONACCI_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

# An x86-64 kernel usually runs 32-bit programs as they are, and then the
# tests run natively. Some do not, whatever their configuration says (a
# paravirtualised guest gives "Exec format error"), so we try a static i686
# program once and fall back to qemu-user when it will not start.
# -DFIBONACCI_I686_NATIVE=ON or OFF skips the check.
if(NOT CMAKE_IN_TRY_COMPILE AND NOT DEFINED FIBONACCI_I686_NATIVE)
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/i686-probe)
  file(WRITE ${probe}.c "int main(void) { return 0; }\n")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -static -o ${probe} ${probe}.c
                  RESULT_VARIABLE built OUTPUT_QUIET ERROR_QUIET)
  set(native OFF)
  if(built EQUAL 0)
    execute_process(COMMAND ${probe} RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET)
    if(ran EQUAL 0)
      set(native ON)
    endif()
  endif()
  set(FIBONACCI_I686_NATIVE ${native} CACHE BOOL
      "Run the i686 programs directly rather than under qemu-i386-static")
endif()

if(CMAKE_IN_TRY_COMPILE)
  # Only compiles and links here; nothing is run.
elseif(FIBONACCI_I686_NATIVE)
  set(FIBONACCI_I686_RUNS_UNDER "natively")
else()
  fibonacci_run_under(qemu-i386-static)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set(FIBONACCI_I686_RUNS_UNDER "under ${emulator}")
endif()
# Said once, though CMake reads this file more than once.
get_property(said GLOBAL PROPERTY FIBONACCI_I686_SAID)
if(FIBONACCI_I686_RUNS_UNDER AND NOT said)
  set_property(GLOBAL PROPERTY FIBONACCI_I686_SAID TRUE)
  message(STATUS "i686 programs run ${FIBONACCI_I686_RUNS_UNDER}")
endif()
