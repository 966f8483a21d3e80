// What an x86 processor and its system answer of themselves, and which of
// the instruction sets the vector kernels need those answers let them use.

#pragma once

namespace processor {

// The highest CPUID leaf, leaf 1's ECX, leaf 7's EBX and ECX, and XCR0, the
// register state the system saves on a switch; 0 where not asked (leaf 7 past
// the highest, XCR0 without OSXSAVE) and on other processors.
struct Answers {
    unsigned highestLeaf = 0, leaf1Ecx = 0, leaf7Ebx = 0, leaf7Ecx = 0;
    unsigned long long xcr0 = 0;
};

// Instruction sets a kernel may need, as bits of a set.
using Features = unsigned;
inline constexpr Features kAvx2 = 1u << 0;
inline constexpr Features kAvx512Vbmi = 1u << 1;  // with AVX-512 F and BW, and AVX2
inline constexpr Features kSsse3 = 1u << 2;

// The features the answers let a program use: the processor has the
// instructions, and the system saves the registers they use.
Features usableFeatures(const Answers& answers);

// This processor's, asked once, when first needed.
Features usableFeaturesHere();

}  // namespace processor
