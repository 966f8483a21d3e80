#include "processor.hpp"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__s390x__) && defined(__linux__)
#include <sys/auxv.h>
#endif

#include <algorithm>
#include <iterator>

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
// Intel's family 6 models of the Silvermont line: Silvermont and Airmont,
// Goldmont, Goldmont Plus, Tremont (the names Linux's intel-family.h gives).
constexpr unsigned kSilvermontLine[] = {0x37, 0x4A, 0x4C, 0x4D, 0x5A, 0x5D, 0x75,
                                        0x5C, 0x5F, 0x7A, 0x86, 0x96, 0x9C};
// AT_HWCAP on s390x: the vector facility, which Linux sets only where it
// saves the vector registers.
constexpr unsigned long long kHwcapS390Vectors = 1u << 11;

bool silvermontLine(const Answers& answers) {
    const unsigned family = answers.leaf1Eax >> 8 & 0xF;
    const unsigned model = (answers.leaf1Eax >> 4 & 0xF) | (answers.leaf1Eax >> 12 & 0xF0);
    return answers.intel && family == 6 &&
           std::find(std::begin(kSilvermontLine), std::end(kSilvermontLine), model) !=
               std::end(kSilvermontLine);
}

// Asked when first needed rather than by the compiler's start-up check of
// every feature before main: each question is an instruction a virtual
// machine traps, and most runs never reach a vector.
#if defined(__i386__) || defined(__x86_64__)
__attribute__((target("xsave"))) Answers ask() {
    Answers answers;
    unsigned ebx = 0;
    unsigned edx = 0;
    unsigned vendor = 0;
    answers.highestLeaf =
        static_cast<unsigned>(__get_cpuid_max(0, &vendor));  // int in Clang's header
    answers.intel = vendor == signature_INTEL_ebx;
    __cpuid(1, answers.leaf1Eax, ebx, answers.leaf1Ecx, edx);
    if (answers.highestLeaf >= 7) {
        unsigned eax = 0;
        __cpuid_count(7, 0, eax, answers.leaf7Ebx, answers.leaf7Ecx, edx);
    }
    // XGETBV faults where the system has not enabled it.
    if ((answers.leaf1Ecx & kOsxsave) != 0) {
        answers.xcr0 = static_cast<unsigned long long>(_xgetbv(0));
    }
    return answers;
}
#elif defined(__s390x__) && defined(__linux__)
Answers ask() {
    Answers answers;
    answers.hwcap = getauxval(AT_HWCAP);
    return answers;
}
#else
Answers ask() {
    return {};
}
#endif

}  // namespace

// A feature needs its instructions, which leaf 7 must be asked for, and the
// system's saving of the registers they use, so that a switch to another
// process keeps their values.
Features usableFeatures(const Answers& answers) {
    const auto all = [](auto have, auto wanted) { return (have & wanted) == wanted; };
    const bool avx2 = answers.highestLeaf >= 7 && all(answers.leaf1Ecx, kOsxsave | kAvx) &&
                      all(answers.leaf7Ebx, kAvx2Bit) && all(answers.xcr0, kYmmState);
    const bool avx512 = avx2 && all(answers.leaf7Ebx, kAvx512fBit | kAvx512bwBit) &&
                        all(answers.leaf7Ecx, kAvx512vbmiBit) && all(answers.xcr0, kZmmState);
    // SSSE3 uses the XMM registers that SSE2 code, all of x86-64's, uses
    // already, which a system saves with FXSAVE where it has not set XCR0;
    // where it has, XCR0 must say it saves them.
    const bool ssse3 = all(answers.leaf1Ecx, kSsse3Bit) &&
                       ((answers.leaf1Ecx & kOsxsave) == 0 || all(answers.xcr0, kXmmState));
    const bool fastByteShuffle = ssse3 && !silvermontLine(answers);
    const bool s390Vectors = all(answers.hwcap, kHwcapS390Vectors);
    return (ssse3 ? kSsse3 : 0) | (avx2 ? kAvx2 : 0) | (avx512 ? kAvx512Vbmi : 0) |
           (fastByteShuffle ? kFastByteShuffle : 0) | (s390Vectors ? kS390Vectors : 0);
}

Features usableFeaturesHere() {
    static const Features features = usableFeatures(ask());
    return features;
}

}  // namespace processor
