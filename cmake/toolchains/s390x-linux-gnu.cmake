# Cross build for 64-bit IBM Z (s390x), the big-endian machine we test on:
# Debian's g++-s390x-linux-gnu, with everything run under qemu-user.
set(FIBONACCI_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
fibonacci_run_under(qemu-s390x-static)
