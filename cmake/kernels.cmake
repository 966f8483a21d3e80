# Which addition kernels this build has, in the order of src/kernels.cpp's
# table: plain and words everywhere, and each vector kernel where the compiler
# targets its processor and takes its instructions. FIBONACCI_KERNELS lists
# them for the test builds; fibonacci_kernels() tells the sources.
include(CheckCXXSourceCompiles)

set(FIBONACCI_KERNELS plain words)

# The portable 16-byte vector kernel needs the compilers' vector extensions,
# which MSVC lacks, and a processor with 16-byte vector registers (x86, ARM
# with Advanced SIMD, s390x from z13 on): elsewhere the compilers would split
# the vectors into scalar pieces, slower than the words kernel.
check_cxx_source_compiles([=[
#if !defined(__i386__) && !defined(__x86_64__) && !defined(__ARM_NEON) && !defined(__s390x__)
#error no 16-byte vector registers
#endif
#include <cstdint>
typedef std::uint8_t Bytes __attribute__((vector_size(16)));
typedef std::uint64_t Lanes __attribute__((vector_size(16)));
#if defined(__has_builtin) && __has_builtin(__builtin_shufflevector)
#define SHUFFLE(bytes, ...) __builtin_shufflevector(bytes, bytes, __VA_ARGS__)
#else
#define SHUFFLE(bytes, ...) __builtin_shuffle(bytes, Bytes{__VA_ARGS__})
#endif
int main() {
    Lanes lanes = {1, 2};
    lanes = lanes + lanes + 3;
    Bytes bytes = __builtin_bit_cast(Bytes, lanes);
    bytes = SHUFFLE(bytes, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return bytes[0] < (bytes + 10)[1] ? 0 : 1;
}
]=] FIBONACCI_COMPILER_HAS_VECTOR16)
if(FIBONACCI_COMPILER_HAS_VECTOR16)
  list(APPEND FIBONACCI_KERNELS vector16)
endif()

# AVX2 and both forms of AVX-512 come together: they need x86-64 and a
# compiler that takes their intrinsics inside functions of their own target.
check_cxx_source_compiles([=[
#if !defined(__x86_64__)
#error not x86-64
#endif
#include <immintrin.h>
__attribute__((target("avx2"))) __m256i avx2(__m256i x) { return _mm256_shuffle_epi8(x, x); }
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) __m512i avx512(__m512i x) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, x, x);
}
int main() {}
]=] FIBONACCI_COMPILER_HAS_X86_64_VECTORS)
if(FIBONACCI_COMPILER_HAS_X86_64_VECTORS)
  list(APPEND FIBONACCI_KERNELS avx2 avx512bw avx512vbmi)
endif()

# Tells `target`'s sources which vector kernels to build.
function(fibonacci_kernels target)
  foreach(kernel IN LISTS FIBONACCI_KERNELS)
    if(NOT kernel MATCHES "^(plain|words)$")
      string(TOUPPER ${kernel} name)
      target_compile_definitions(${target} PRIVATE FIBONACCI_HAS_${name}=1)
    endif()
  endforeach()
endfunction()
