# How the executables are linked. Most runs of the program are short, and in a
# short run the dynamic loader's work (finding, mapping and relocating the C++
# runtime) costs more than everything the program itself does. So by default
# the executables carry their runtime with them, as self-contained as the
# toolchain allows, most of it first:
#
#   static-pie     the whole runtime inside, still loaded at a random address
#                  (glibc; the program relocates itself when it starts)
#   static         the whole runtime inside, at a fixed address (MinGW-w64,
#                  and glibc toolchains without static-pie support)
#   static-runtime the C++ and compiler runtime inside, the C library shared
#   dynamic        the toolchain's ordinary link (macOS, for one)
#
# Each step is tried at configure time by linking a small iostream program,
# and the first that links is taken. FIBONACCI_STATIC=OFF, for whoever
# packages against shared libraries, and the sanitizer builds (their runtimes
# are shared libraries) link the ordinary way.

include(CheckCXXSourceCompiles)

option(FIBONACCI_STATIC "Link the executables statically where the toolchain can" ON)

# Links `source` with the given link options; the result is cached in `var`.
#
# An option the toolchain does not support mostly fails the link, and that
# decides. Some are only warned about, and the link succeeds without them:
# Clang drops a -static... option it cannot honour (for Apple targets, say)
# with "argument unused during compilation: '-static-pie'", and GNU ld (before
# 2.38 for pack-relative-relocs) and LLVM's lld skip an unknown -z keyword with
# "warning: -z pack-relative-relocs ignored" and "unknown -z value". Only
# those diagnostics count, never other words in the log, which also holds
# paths and command lines: a tree under a folder named "unknown", or a
# compiler named x86_64-unknown-linux-gnu-g++, links as any other.
function(fibonacci_check_link var source)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${source}" ${var} FAIL_REGEX
    "argument unused during compilation: '-static"
    "warning: -z [^ \n]+ ignored"
    "unknown -z value")
endfunction()

# Sets `result` to the link options the executables get and `kind` to the
# name of the step taken.
function(fibonacci_link_options result kind)
  if(NOT FIBONACCI_STATIC OR FIBONACCI_SANITIZE)
    set(${result} "" PARENT_SCOPE)
    set(${kind} dynamic PARENT_SCOPE)
    return()
  endif()

  set(program "#include <iostream>\nint main() { int n = 0; std::cin >> n; std::cout << n << std::endl; }\n")
  # static-pie needs position-independent code, which the targets are built as.
  set(CMAKE_REQUIRED_FLAGS ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  if(WIN32)
    set(steps static static-runtime)
  else()
    set(steps static-pie static static-runtime)
  endif()
  set(options_static-pie -static-pie)
  set(options_static -static)
  set(options_static-runtime -static-libstdc++ -static-libgcc)

  foreach(step IN LISTS steps)
    string(MAKE_C_IDENTIFIER "FIBONACCI_LINKS_${step}" var)
    fibonacci_check_link(${var} "${program}" ${options_${step}})
    if(${var})
      set(options ${options_${step}})
      # Sections no code refers to are left out, which keeps the parts of the
      # runtime the program never uses out of the file and out of memory.
      fibonacci_check_link(FIBONACCI_LINKS_GC_SECTIONS "${program}" ${options}
                           -Wl,--gc-sections)
      if(FIBONACCI_LINKS_GC_SECTIONS)
        list(APPEND options -Wl,--gc-sections)
      endif()
      # A static-pie program applies thousands of relocations to itself
      # before main. Packed relative relocations take a fraction of the
      # space of the usual table, so fewer pages are read at start; glibc
      # 2.36 and later apply them, and older ones would silently skip them,
      # hence the version check.
      if(step STREQUAL "static-pie")
        set(glibc_with_relr "#include <features.h>\n#if !__GLIBC_PREREQ(2, 36)\n#error glibc before 2.36\n#endif\n${program}")
        fibonacci_check_link(FIBONACCI_LINKS_PACKED_RELOCS "${glibc_with_relr}" ${options}
                             -Wl,-z,pack-relative-relocs)
        if(FIBONACCI_LINKS_PACKED_RELOCS)
          list(APPEND options -Wl,-z,pack-relative-relocs)
        endif()
      endif()
      set(${result} ${options} PARENT_SCOPE)
      set(${kind} ${step} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
  set(${kind} dynamic PARENT_SCOPE)
endfunction()
