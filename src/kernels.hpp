// Addition of two numbers held as ASCII digits, in several kernels that give
// the same sums; which one the program adds with is decided at the table in
// kernels.cpp.

#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "processor.hpp"

namespace kernels {

inline constexpr std::size_t kDigitsPerWord = 8;

// The table's order: one digit at a time, eight per 64-bit word, 16 per
// portable 16-byte vector, 32 per AVX2 vector, 64 per AVX-512 vector (its
// bytes reversed with AVX-512BW, or with VBMI's one permutation).
enum class Kernel { plain, words, vector16, avx2, avx512bw, avx512vbmi };

inline constexpr Kernel kAllKernels[] = {Kernel::plain, Kernel::words,    Kernel::vector16,
                                         Kernel::avx2,  Kernel::avx512bw, Kernel::avx512vbmi};

// Writes augend + addend into `sum`, which is `augend` itself or overlaps
// neither, as a term is formed in a buffer of its own while the one before it
// may still be going out. All three have the same length, a multiple of
// kDigitsPerWord, and the top digits must add up without a carry (asserted
// where assertions are on).
using Adder = void (*)(std::span<char> sum, std::span<const char> augend,
                       std::span<const char> addend);

std::string_view name(Kernel kernel);

// The kernel's adder; null where this build lacks the kernel.
Adder adder(Kernel kernel);

// Whether this build has the kernel and a processor that lets the program use
// the features `usable` (processor.hpp) can run it; the same for this one.
bool runsWith(Kernel kernel, processor::Features usable);
bool runsHere(Kernel kernel);

// The kernel the program adds with on a processor that lets it use `usable`.
Kernel kernelFor(processor::Features usable);

// The kernel the program adds with: kernelFor this processor
// (kernel_choice.cpp), or the one a test build forces with a definition of
// its own.
Kernel chosen();

}  // namespace kernels
