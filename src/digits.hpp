// The terms as ASCII digits, and their addition in several kernels that give
// the same result; the program adds with the widest the processor runs.

#pragma once

#include <cstddef>
#include <memory>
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
// without a carry (asserted where assertions are on).
using Adder = void (*)(std::span<char> sum, std::span<const char> addend);

std::string_view name(Kernel kernel);

// Whether this build has the kernel and this processor can run it.
bool runsHere(Kernel kernel);

// The kernel's adder, for one that runsHere; null where this build lacks it.
Adder adder(Kernel kernel);

// The widest kernel that runs here.
Kernel widestKernel();

// The kernel the program adds with: the widest (kernel_choice.cpp), or the one
// a test build forces with a definition of its own.
Kernel chosenKernel();

// What an x86-64 processor and its system answer: the highest CPUID leaf,
// leaf 1's ECX, leaf 7's EBX and ECX, and XCR0, the register state the system
// saves; 0 where not asked (leaf 7 past the highest, XCR0 without OSXSAVE).
struct ProcessorAnswers {
    unsigned highestLeaf = 0, leaf1Ecx = 0, leaf7Ebx = 0, leaf7Ecx = 0;
    unsigned long long savedState = 0;
};

// The widest kernel such answers let run, whatever machine asks.
Kernel widestKernelFor(const ProcessorAnswers& answers);

// A term's digits, right-aligned in a buffer padded with '0' for sums to grow
// into and followed by the space that ends it on output, so that it is written
// as bytes already there. The padding always has room for one more digit in
// whole words, and doubles to grow: with the terms, never with their count.
class Term {
  public:
    explicit Term(std::string_view decimal);  // one digit or more, no leading zeros

    // The digits and the space after them.
    std::string_view withSpace() const {
        return {buffer_.get() + width_ - length_, length_ + 1};
    }

    // a + b, formed in a's buffer; a has no more digits than b.
    friend Term sum(Term&& a, const Term& b, Adder addDigits);

  private:
    void makeRoomFor(std::size_t digitCount);

    std::unique_ptr<char[]> buffer_;  // width_ digit positions, then the space
    std::size_t width_, length_;
};

Term sum(Term&& a, const Term& b, Adder addDigits);

}  // namespace digits
