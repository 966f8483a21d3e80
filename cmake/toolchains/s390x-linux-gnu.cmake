# Cross build for 64-bit IBM Z (s390x), the big-endian machine we test on:
# Debian's g++-s390x-linux-gnu, with everything run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

# Static executables carry their own libc, so qemu needs no s390x sysroot.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Libraries and headers come from the cross toolchain's tree; programs used
# during the build and the tests (Python for the model) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test driver through this, and the tests run the program
# through it too. Without it nothing built here could be run at all.
find_program(FIBONACCI_QEMU_S390X qemu-s390x-static NO_CMAKE_FIND_ROOT_PATH)
if(NOT FIBONACCI_QEMU_S390X)
  message(FATAL_ERROR "qemu-s390x-static not found; it runs the s390x tests. "
                      "Install Debian's qemu-user-static (.ci/cross does).")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${FIBONACCI_QEMU_S390X})
