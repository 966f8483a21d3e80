#include "processor.hpp"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__s390x__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace processor {
namespace {

// Leaf 1, ECX: SSSE3, the system sets XCR0 (OSXSAVE), AVX.
constexpr unsigned kSsse3Bit = 1u << 9;
constexpr unsigned kOsxsave = 1u << 27;
constexpr unsigned kAvx = 1u << 28;
// Leaf 7, EBX: AVX2, AVX512F, AVX512BW; ECX: AVX512VBMI.
constexpr unsigned kAvx2Bit = 1u << 5;
constexpr unsigned kAvx512fBit = 1u << 16;
constexpr unsigned kAvx512bwBit = 1u << 30;
constexpr unsigned kAvx512vbmiBit = 1u << 1;
// XCR0: the XMM registers; for AVX also the upper YMM halves; for AVX-512
// also the mask registers and both parts of the ZMM file that AVX lacks.
constexpr unsigned long long kXmmState = 0b10;
constexpr unsigned long long kYmmState = 0b100 | kXmmState;
constexpr unsigned long long kZmmState = 0b1110'0000 | kYmmState;
// AT_HWCAP on s390x: the vector facility, which Linux sets only where it
// saves the vector registers.
constexpr unsigned long long kHwcapS390Vectors = 1u << 11;

constexpr bool all(unsigned long long have, unsigned long long wanted) {
    return (have & wanted) == wanted;
}

// Asked when first needed rather than by the compiler's start-up check of
// every feature before main: each question is an instruction a virtual
// machine traps, and most runs never reach a vector.
#if defined(__i386__) || defined(__x86_64__)
__attribute__((target("xsave"))) X86Answers ask() {
    X86Answers answers;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned edx = 0;
    answers.highestLeaf = static_cast<unsigned>(__get_cpuid_max(0, nullptr));  // int in Clang's
    __cpuid(1, eax, ebx, answers.leaf1Ecx, edx);
    if (answers.highestLeaf >= 7) {
        __cpuid_count(7, 0, eax, answers.leaf7Ebx, answers.leaf7Ecx, edx);
    }
    // XGETBV faults where the system has not enabled it.
    if (all(answers.leaf1Ecx, kOsxsave)) {
        answers.xcr0 = static_cast<unsigned long long>(_xgetbv(0));
    }
    return answers;
}
#elif defined(__s390x__) && defined(__linux__)
S390Answers ask() {
    return {getauxval(AT_HWCAP)};
}
#endif

}  // namespace

// A feature needs its instructions, which leaf 7 must be asked for, and the
// system's saving of the registers they use, so that a switch to another
// process keeps their values.
Features usableFeatures(const X86Answers& answers) {
    const bool avx2 = answers.highestLeaf >= 7 && all(answers.leaf1Ecx, kOsxsave | kAvx) &&
                      all(answers.leaf7Ebx, kAvx2Bit) && all(answers.xcr0, kYmmState);
    const bool avx512 =
        avx2 && all(answers.leaf7Ebx, kAvx512fBit | kAvx512bwBit) && all(answers.xcr0, kZmmState);
    const bool vbmi = avx512 && all(answers.leaf7Ecx, kAvx512vbmiBit);
    // SSSE3 uses the XMM registers that SSE2 code, all of x86-64's, uses
    // already, which a system saves with FXSAVE where it has not set XCR0;
    // where it has, XCR0 must say it saves them.
    const bool ssse3 = all(answers.leaf1Ecx, kSsse3Bit) &&
                       (!all(answers.leaf1Ecx, kOsxsave) || all(answers.xcr0, kXmmState));
    return (ssse3 ? kVectors16 : 0) | (avx2 ? kAvx2 : 0) | (avx512 ? kAvx512Bw : 0) |
           (vbmi ? kAvx512Vbmi : 0);
}

Features usableFeatures(const S390Answers& answers) {
    return all(answers.hwcap, kHwcapS390Vectors) ? kVectors16 : 0;
}

Features usableFeaturesHere() {
#if defined(__i386__) || defined(__x86_64__) || (defined(__s390x__) && defined(__linux__))
    static const Features features = usableFeatures(ask());
    return features;
#elif defined(__ARM_NEON)
    return kVectors16;  // the build's target has it
#else
    return 0;
#endif
}

}  // namespace processor
