# Cross build for 64-bit Windows with MinGW-w64's GCC, in its POSIX threads
# flavour (Debian's g++-mingw-w64-x86-64-posix), whose C++ library is the
# complete one; nothing here needs threads from it, and the win32 flavour
# builds the same. Everything built runs under Wine.
# How the programs are linked (statically, needing no DLL beyond Windows'
# own) is the project's choice, made in its CMakeLists.txt, not here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FIBONACCI_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FIBONACCI_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FIBONACCI_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FIBONACCI_TRIPLE}-windres)

# Libraries and headers come from the cross toolchain's tree; programs used
# during the build and the tests (Python for the model) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${FIBONACCI_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test driver under Wine, and the driver starts the program in
# the same Wine. Debian's wine64 package keeps its loader off PATH, in
# /usr/lib/wine; other systems have wine64 on PATH, or, since Wine 9, one
# `wine` for 32- and 64-bit programs alike.
if(NOT CMAKE_IN_TRY_COMPILE)
  find_program(FIBONACCI_WINE NAMES wine64 wine
               PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin /opt/wine-devel/bin
               NO_CMAKE_FIND_ROOT_PATH
               DOC "Wine's loader, which runs the tests")
  if(FIBONACCI_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${FIBONACCI_WINE})
  elseif(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
    message(FATAL_ERROR "Wine not found; it runs the Windows tests. Install Debian's wine64 "
                        "(.ci/windows does), or configure with -DBUILD_TESTING=OFF.")
  endif()
endif()
