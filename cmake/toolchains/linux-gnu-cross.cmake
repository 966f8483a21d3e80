# What the cross builds share: Debian's GCC for the triple that the including
# toolchain file sets as FIBONACCI_TRIPLE, and a function that runs the built
# programs under qemu-user. The executables are linked statically by the
# project's own default, as natively.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${FIBONACCI_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FIBONACCI_TRIPLE}-g++)

# Libraries and headers come from the cross toolchain's tree; programs used
# during the build and the tests (Python for the model) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${FIBONACCI_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test driver through the emulator, and the tests run the
# program through it too. Static executables need nothing else; with
# FIBONACCI_STATIC=OFF, qemu finds the shared libraries in the cross tree.
function(fibonacci_run_under qemu)
  find_program(FIBONACCI_QEMU ${qemu} NO_CMAKE_FIND_ROOT_PATH)
  if(NOT FIBONACCI_QEMU)
    message(FATAL_ERROR "${qemu} not found; it runs the ${FIBONACCI_TRIPLE} tests. "
                        "Install Debian's qemu-user-static (.ci/cross does).")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FIBONACCI_QEMU} -L /usr/${FIBONACCI_TRIPLE} PARENT_SCOPE)
endfunction()
