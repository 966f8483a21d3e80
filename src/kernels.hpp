// Addition of two numbers held as ASCII digits, in several kernels that give
// the same sums; the program adds with the widest that runs here.

#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kernels {

inline constexpr std::size_t kDigitsPerWord = 8;

// From the plainest to the widest: one digit at a time, eight per 64-bit word,
// 16 per portable 16-byte vector, 32 per AVX2 vector, 64 per AVX-512 vector.
enum class Kernel { plain, words, vector16, avx2, avx512 };

inline constexpr Kernel kAllKernels[] = {Kernel::plain, Kernel::words, Kernel::vector16,
                                         Kernel::avx2, Kernel::avx512};

// Adds the number in `addend` onto the one in `sum`, in place. Both have the
// same length, a multiple of kDigitsPerWord, and their top digits must add up
// without a carry (asserted where assertions are on).
using Adder = void (*)(std::span<char> sum, std::span<const char> addend);

std::string_view name(Kernel kernel);

// The kernel's adder; null where this build lacks the kernel.
Adder adder(Kernel kernel);

// Whether this build has the kernel and this processor can run it.
bool runsHere(Kernel kernel);

// The widest kernel that runs here and that the program takes here: the
// 16-byte vector kernel is built for the tests alone where it is not known to
// beat the words kernel (32-bit x86, and processors without vector registers).
Kernel widest();

// The kernel the program adds with: the widest (kernel_choice.cpp), or the one
// a test build forces with a definition of its own.
Kernel chosen();

}  // namespace kernels
