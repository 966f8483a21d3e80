# Hardening, as distributions build their packages, wherever the toolchain
# takes it; each flag is tried at configure time as cmake/static_link.cmake
# tries its steps, by linking a small program with the executables' own link
# options, and is left out, silently, where it fails:
#
#   -fstack-protector-strong  a canary in each function with a local array or
#                             a local whose address is taken, checked on return
#   -Wl,-z,relro, -Wl,-z,now  relocations all done at start, after which the
#                             GOT is made read-only (BIND_NOW and GNU_RELRO)
#   -fstack-clash-protection  a frame larger than a page is made a page at a
#                             time, each page touched, so that it cannot step
#                             over the guard page below the stack (main's
#                             frame is some 20 KiB)
#   -fcf-protection=full      x86's control-flow enforcement: an endbr64 at
#                             every place an indirect branch may land, and
#                             code that runs with a shadow stack; other
#                             processors refuse it
#   -Wformat -Werror=format-security
#                             a printf-style call whose format is no literal,
#                             and that has no arguments, is an error
#   _FORTIFY_SOURCE           glibc's checked forms of the string and I/O
#                             calls, where the compiler knows the sizes: 3 with
#                             glibc 2.34 and a compiler that has
#                             __builtin_dynamic_object_size, else 2. In
#                             optimised builds only, as it needs the
#                             optimiser, and not under the sanitizers, which
#                             check the same calls their own way.
#
# MinGW-w64's GCC links the stack protector's runtime (libssp) statically
# with a static link; its linker takes no -z options, and sets the .exe's
# DYNAMIC_BASE, NX_COMPAT and HIGH_ENTROPY_VA by itself. Its GCC 12 stops
# with an internal error on -fstack-clash-protection in a frame over a page,
# which the check's program has, so the flag is left out there; Windows
# probes such frames a page at a time anyway (___chkstk_ms).

# Adds the hardening the toolchain takes to `target`'s interface, given the
# executables' link options: all but _FORTIFY_SOURCE.
function(fibonacci_harden target)
  if(MSVC)
    return()  # /GS and the linker's /DYNAMICBASE and /NXCOMPAT are its defaults
  endif()
  set(CMAKE_REQUIRED_QUIET ON)
  # A local array whose address leaves the function, so that the protector
  # guards it and the link needs the protector's runtime.
  set(program "#include <cstring>\n#include <iostream>\nint main() { char line[64] = {}; std::cin.getline(line, sizeof line); std::cout << std::strlen(line) << std::endl; }\n")
  set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_COMPILE_OPTIONS_PIE} -fstack-protector-strong")
  fibonacci_check_link(FIBONACCI_TAKES_STACK_PROTECTOR "${program}" ${ARGN}
                       -fstack-protector-strong)
  unset(CMAKE_REQUIRED_FLAGS)
  if(FIBONACCI_TAKES_STACK_PROTECTOR)
    target_compile_options(${target} INTERFACE -fstack-protector-strong)
    target_link_options(${target} INTERFACE -fstack-protector-strong)
  endif()

  # Compiler flags alone, each tried with warnings as errors, so that one a
  # compiler takes with a warning and ignores is left out too, on a program
  # with a frame over a page and a call whose format the compiler checks.
  set(big_frame "#include <cstdio>\nint main(int argc, char** argv) { char line[20000]; std::snprintf(line, sizeof line, \"%s\", argv[0]); std::puts(line); return argc > 1 ? 1 : 0; }\n")
  set(flags_STACK_CLASH_PROTECTION -fstack-clash-protection)
  set(flags_CF_PROTECTION -fcf-protection=full)
  set(flags_FORMAT_SECURITY -Wformat -Werror=format-security)
  foreach(name STACK_CLASH_PROTECTION CF_PROTECTION FORMAT_SECURITY)
    list(JOIN flags_${name} " " flags)
    set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_COMPILE_OPTIONS_PIE} -Werror ${flags}")
    fibonacci_check_link(FIBONACCI_TAKES_${name} "${big_frame}" ${ARGN})
    if(FIBONACCI_TAKES_${name})
      target_compile_options(${target} INTERFACE ${flags_${name}})
    endif()
  endforeach()

  set(CMAKE_REQUIRED_FLAGS ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  foreach(keyword relro now)
    string(TOUPPER "FIBONACCI_TAKES_Z_${keyword}" var)
    fibonacci_check_link(${var} "${program}" ${ARGN} -Wl,-z,${keyword})
    if(${var})
      target_link_options(${target} INTERFACE -Wl,-z,${keyword})
    endif()
  endforeach()
endfunction()

# Adds _FORTIFY_SOURCE to the sources of each of `targets` (the program's own:
# the tests are not shipped, and call the system in ways the checked forms
# would warn of), at the highest level that the C library offers and that a
# program linked with the executables' options, the list in the variable
# named `link_options`, takes. The check calls memset on a block whose size is
# known only at run time, as the program's own calls are: level 3 turns that
# into __memset_chk, which i686 glibc's static-pie link refuses (a non-PIC
# call into an IFUNC), so there it falls back to level 2.
function(fibonacci_fortify link_options)
  if(FIBONACCI_SANITIZE)
    return()
  endif()
  set(glibc "#include <cstdio>\n#if !defined(__GLIBC__)\n#error not glibc\n#endif\n")
  set(dynamic_sizes "#if !__GLIBC_PREREQ(2, 34) || !defined(__has_builtin)\n#error glibc before 2.34\n#elif !__has_builtin(__builtin_dynamic_object_size)\n#error no __builtin_dynamic_object_size\n#endif\n")
  set(program "#include <cstdlib>\n#include <cstring>\nint main(int argc, char**) { char* bytes = static_cast<char*>(std::malloc(static_cast<std::size_t>(argc) + 1)); std::memset(bytes, '0', static_cast<std::size_t>(argc)); const int first = bytes[0]; std::free(bytes); return first == '0' ? 0 : 1; }\n")
  set(source_3 "${glibc}${dynamic_sizes}${program}")
  set(source_2 "${glibc}${program}")
  set(level "")
  foreach(candidate 3 2)
    set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_COMPILE_OPTIONS_PIE} -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${candidate}")
    fibonacci_check_link(FIBONACCI_FORTIFY_${candidate} "${source_${candidate}}" ${${link_options}})
    if(FIBONACCI_FORTIFY_${candidate})
      set(level ${candidate})
      break()
    endif()
  endforeach()
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT level)
    return()
  endif()
  # Undefined first: a compiler that defines it already (Ubuntu's GCC does)
  # would otherwise warn of the redefinition.
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE $<${optimised}:-U_FORTIFY_SOURCE>
                                             $<${optimised}:-D_FORTIFY_SOURCE=${level}>)
  endforeach()
endfunction()
