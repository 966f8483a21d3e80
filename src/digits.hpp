// Decimal addition on ASCII digits, the arithmetic behind every term.
//
// A number is a run of ASCII digits, most significant first, left-padded with
// '0' to a length that is a multiple of kDigitsPerWord. The addition comes in
// several kernels that give the same result; the program uses the widest one
// the processor runs.

#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace digits {

inline constexpr std::size_t kDigitsPerWord = 8;

// From the plainest to the widest: one digit at a time, eight per 64-bit word,
// 32 per AVX2 vector, 64 per AVX-512 vector (the last two on x86-64 only).
enum class Kernel { plain, words, avx2, avx512 };

inline constexpr Kernel kAllKernels[] = {Kernel::plain, Kernel::words, Kernel::avx2,
                                         Kernel::avx512};

// Adds the number in `addend` onto the one in `sum`, in place. Both have the
// same length, a multiple of kDigitsPerWord, and their top digits must add up
// without a carry.
using Adder = void (*)(std::span<char> sum, std::span<const char> addend);

std::string_view name(Kernel kernel);

// Whether this build has the kernel and this processor can run it.
bool runsHere(Kernel kernel);

// The kernel's adder; only for a kernel that runsHere (null for one this
// build lacks).
Adder adder(Kernel kernel);

// The widest kernel that runs here.
Kernel widestKernel();

// The kernel the program adds with. The program's own definition takes the
// widest (kernel_choice.cpp); the test builds that run the program with one
// kernel forced link a definition of their own instead.
Kernel chosenKernel();

}  // namespace digits
