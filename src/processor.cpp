#include "processor.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace processor {
namespace {

// Leaf 1, ECX: the system sets XCR0 (OSXSAVE), AVX.
constexpr unsigned kOsxsave = 1u << 27;
constexpr unsigned kAvx = 1u << 28;
// Leaf 7, EBX: AVX2, AVX512F, AVX512BW; ECX: AVX512VBMI.
constexpr unsigned kAvx2Bit = 1u << 5;
constexpr unsigned kAvx512fBit = 1u << 16;
constexpr unsigned kAvx512bwBit = 1u << 30;
constexpr unsigned kAvx512vbmiBit = 1u << 1;
// XCR0: the XMM and upper YMM halves; for AVX-512 also the mask registers and
// both parts of the ZMM file that AVX lacks.
constexpr unsigned long long kYmmState = 0b110;
constexpr unsigned long long kZmmState = 0b1110'0000 | kYmmState;

// A feature needs answers from as high a leaf as its bits are in, and each
// bit: its instructions, and the system's saving of the registers they use,
// so that a switch to another process keeps their values.
constexpr bool meets(const Answers& answers, const Answers& needs) {
    const auto all = [](auto have, auto wanted) { return (have & wanted) == wanted; };
    return answers.highestLeaf >= needs.highestLeaf && all(answers.leaf1Ecx, needs.leaf1Ecx) &&
           all(answers.leaf7Ebx, needs.leaf7Ebx) && all(answers.leaf7Ecx, needs.leaf7Ecx) &&
           all(answers.xcr0, needs.xcr0);
}

constexpr Answers kAvx2Needs = {7, kOsxsave | kAvx, kAvx2Bit, 0, kYmmState};
constexpr Answers kAvx512VbmiNeeds = {7, kOsxsave | kAvx, kAvx2Bit | kAvx512fBit | kAvx512bwBit,
                                      kAvx512vbmiBit, kZmmState};

// Asked when first needed rather than by the compiler's start-up check of
// every feature before main: each question is an instruction a virtual
// machine traps, and most runs never reach a vector.
#if defined(__x86_64__)
__attribute__((target("xsave"))) Answers ask() {
    Answers answers;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned edx = 0;
    answers.highestLeaf =
        static_cast<unsigned>(__get_cpuid_max(0, nullptr));  // int in Clang's header
    __cpuid(1, eax, ebx, answers.leaf1Ecx, edx);
    if (answers.highestLeaf >= 7) {
        __cpuid_count(7, 0, eax, answers.leaf7Ebx, answers.leaf7Ecx, edx);
    }
    // XGETBV faults where the system has not enabled it.
    if ((answers.leaf1Ecx & kOsxsave) != 0) {
        answers.xcr0 = static_cast<unsigned long long>(_xgetbv(0));
    }
    return answers;
}
#else
Answers ask() {
    return {};
}
#endif

}  // namespace

Features usableFeatures(const Answers& answers) {
    return (meets(answers, kAvx2Needs) ? kAvx2 : 0) |
           (meets(answers, kAvx512VbmiNeeds) ? kAvx512Vbmi : 0);
}

Features usableFeaturesHere() {
    static const Features features = usableFeatures(ask());
    return features;
}

}  // namespace processor
