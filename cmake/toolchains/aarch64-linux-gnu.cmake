# Cross build for 64-bit Arm (AArch64): little-endian like x86-64 but without
# its AVX kernels, so the portable 16-byte vector kernel is what runs here.
# Debian's g++-aarch64-linux-gnu, with everything run under qemu-user.
set(FIBONACCI_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
fibonacci_run_under(qemu-aarch64-static)
