// What the processor and its system answer of themselves, and which of the
// instruction sets the vector kernels need those answers let the program use.

#pragma once

namespace processor {

// An x86 processor's answers through CPUID and XGETBV: the highest leaf,
// leaf 1's ECX, leaf 7's EBX and ECX, and XCR0, the register state the system
// saves on a switch; 0 where not asked (leaf 7 past the highest, XCR0 without
// OSXSAVE).
struct X86Answers {
    unsigned highestLeaf = 0, leaf1Ecx = 0, leaf7Ebx = 0, leaf7Ecx = 0;
    unsigned long long xcr0 = 0;
};

// What Linux on s390x says the processor has and the system saves: AT_HWCAP.
struct S390Answers {
    unsigned long long hwcap = 0;
};

// Instruction sets a kernel may need, as bits of a set.
using Features = unsigned;
// 16-byte vectors with a byte shuffle: SSSE3 on x86, z13's vector registers
// on s390x, Advanced SIMD on ARM.
inline constexpr Features kVectors16 = 1u << 0;
inline constexpr Features kAvx2 = 1u << 1;
inline constexpr Features kAvx512Bw = 1u << 2;    // AVX-512 F and BW, with AVX2
inline constexpr Features kAvx512Vbmi = 1u << 3;  // VBMI's byte permutation

// The features the answers let a program use: the processor has the
// instructions, and the system saves the registers they use.
Features usableFeatures(const X86Answers& answers);
Features usableFeatures(const S390Answers& answers);

// This processor's, asked once, when first needed.
Features usableFeaturesHere();

}  // namespace processor
