// What the processor and its system answer of themselves (an x86 one through
// CPUID and XGETBV, an s390x one through Linux's AT_HWCAP), and which of the
// instruction sets the vector kernels need those answers let them use.

#pragma once

namespace processor {

// The highest CPUID leaf, leaf 1's ECX, leaf 7's EBX and ECX, and XCR0, the
// register state the system saves on a switch; 0 where not asked (leaf 7 past
// the highest, XCR0 without OSXSAVE) and on other processors.
struct Answers {
    unsigned highestLeaf = 0, leaf1Ecx = 0, leaf7Ebx = 0, leaf7Ecx = 0;
    unsigned long long xcr0 = 0;
    // Leaf 1's EAX, the family and model, and whether leaf 0 names Intel.
    unsigned leaf1Eax = 0;
    bool intel = false;
    // What Linux on s390x says the processor has and the system saves.
    unsigned long long hwcap = 0;
};

// Instruction sets a kernel may need, as bits of a set.
using Features = unsigned;
inline constexpr Features kAvx2 = 1u << 0;
inline constexpr Features kAvx512Vbmi = 1u << 1;  // with AVX-512 F and BW, and AVX2
inline constexpr Features kSsse3 = 1u << 2;
// SSSE3 with a byte shuffle as fast as any other vector instruction: every
// x86 processor with SSSE3 but Intel's Silvermont line of Atom cores, to
// Tremont, where PSHUFB takes several cycles.
inline constexpr Features kFastByteShuffle = 1u << 3;
// z13's vector registers on s390x.
inline constexpr Features kS390Vectors = 1u << 4;

// The features the answers let a program use: the processor has the
// instructions, and the system saves the registers they use.
Features usableFeatures(const Answers& answers);

// This processor's, asked once, when first needed.
Features usableFeaturesHere();

}  // namespace processor
