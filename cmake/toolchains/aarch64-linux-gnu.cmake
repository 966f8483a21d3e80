# Cross build for 64-bit Arm (AArch64): little-endian like x86-64 but without
# its vector kernels, so the portable word kernel is what runs here.
# Debian's g++-aarch64-linux-gnu, with everything run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Static executables carry their own libc, so qemu needs no AArch64 sysroot.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Libraries and headers come from the cross toolchain's tree; programs used
# during the build and the tests (Python for the model) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test driver through this, and the tests run the program
# through it too. Without it nothing built here could be run at all.
find_program(FIBONACCI_QEMU_AARCH64 qemu-aarch64-static NO_CMAKE_FIND_ROOT_PATH)
if(NOT FIBONACCI_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-aarch64-static not found; it runs the AArch64 tests. "
                      "Install Debian's qemu-user-static (.ci/cross does).")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${FIBONACCI_QEMU_AARCH64})
