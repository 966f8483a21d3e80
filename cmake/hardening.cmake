# Hardening, as distributions build their packages, wherever the toolchain
# takes it; each flag is tried at configure time as cmake/static_link.cmake
# tries its steps, by linking a small program with the executables' own link
# options, and is left out, silently, where it fails:
#
#   -fstack-protector-strong  a canary in each function with a local array or
#                             a local whose address is taken, checked on return
#   -Wl,-z,relro, -Wl,-z,now  relocations all done at start, after which the
#                             GOT is made read-only (BIND_NOW and GNU_RELRO)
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
# DYNAMIC_BASE, NX_COMPAT and HIGH_ENTROPY_VA by itself.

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

  set(CMAKE_REQUIRED_FLAGS ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  foreach(keyword relro now)
    string(TOUPPER "FIBONACCI_TAKES_Z_${keyword}" var)
    fibonacci_check_link(${var} "${program}" ${ARGN} -Wl,-z,${keyword})
    if(${var})
      target_link_options(${target} INTERFACE -Wl,-z,${keyword})
    endif()
  endforeach()
endfunction()

# Adds _FORTIFY_SOURCE to the sources of each of `targets`, where the C
# library is glibc: the program's own. The tests are not shipped, and call the
# system in ways the checked forms would warn of.
function(fibonacci_fortify)
  if(FIBONACCI_SANITIZE)
    return()
  endif()
  set(CMAKE_REQUIRED_QUIET ON)
  set(glibc "#include <cstdio>\n#if !defined(__GLIBC__)\n#error not glibc\n#endif\n")
  set(dynamic_sizes "#if !__GLIBC_PREREQ(2, 34) || !defined(__has_builtin)\n#error glibc before 2.34\n#elif !__has_builtin(__builtin_dynamic_object_size)\n#error no __builtin_dynamic_object_size\n#endif\n")
  check_cxx_source_compiles("${glibc}${dynamic_sizes}int main() {}\n" FIBONACCI_FORTIFY_3)
  check_cxx_source_compiles("${glibc}int main() {}\n" FIBONACCI_FORTIFY_2)
  if(FIBONACCI_FORTIFY_3)
    set(level 3)
  elseif(FIBONACCI_FORTIFY_2)
    set(level 2)
  else()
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
