// Differential fuzzing of the addition kernels: two numbers of one length,
// made from the input, are added by every kernel that runs here, and each sum
// is compared with the plain kernel's and with the tests' model's
// (limb_model.hpp).
//
// The input: a byte or two for the length, then the runs of digits of the
// first number and of the second (bytes.hpp), each from its least
// significant end.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "kernels.hpp"
#include "limb_model.hpp"

namespace {

using kernels::kDigitsPerWord;

// Lengths at the edges of a word (8 digits), a 16-byte vector, an AVX2 vector
// (32) and an AVX-512 one (64), and of two and several of them, where a carry
// passes from one to the next or the leftmost digits are finished in words.
constexpr std::size_t kEdgeLengths[] = {8,   16,  24,  32,  40,  48,  56,  64,  72,  80,
                                        88,  96,  120, 128, 136, 160, 192, 200, 224, 248,
                                        256, 264, 320, 384, 448, 512, 520, 1024};

// Half the time a length at an edge, else any multiple of a word up to 1024.
std::size_t lengthFrom(fuzz::Bytes& bytes) {
    const std::uint8_t pick = bytes.next();
    if (pick < 128) {
        return kEdgeLengths[pick % std::size(kEdgeLengths)];
    }
    return kDigitsPerWord * (1 + (static_cast<std::size_t>(pick - 128) << 8 | bytes.next()) % 128);
}

std::string describe(std::string_view kernel, const std::string& a, const std::string& b,
                     std::string_view got, const std::string& expected, std::string_view whose) {
    return std::string(kernel) + " adds " + std::to_string(a.size()) + " digits wrongly\n  a    " +
           a + "\n  b    " + b + "\n  got  " + std::string(got) + "\n  " + std::string(whose) +
           " " + expected;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::fprintf(stderr, "kernels fuzzed here:");
    for (const kernels::Kernel kernel : kernels::kAllKernels) {
        if (kernels::runsHere(kernel)) {
            std::fprintf(stderr, " %s", std::string(kernels::name(kernel)).c_str());
        }
    }
    std::fprintf(stderr, "\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes bytes(data, size);
    const std::size_t length = lengthFrom(bytes);
    std::string a(length, '0');
    std::string b(length, '0');
    fuzz::fillDigits(bytes, a);
    fuzz::fillDigits(bytes, b, a);

    // The adders' contract: no carry out of the top digits. Where the sum
    // would carry out, both top digits become 0, and then it cannot.
    std::string expected =
        model::toDecimal(model::add(model::fromDecimal(a), model::fromDecimal(b)), length);
    if (expected.size() > length) {
        a[0] = '0';
        b[0] = '0';
        expected =
            model::toDecimal(model::add(model::fromDecimal(a), model::fromDecimal(b)), length);
    }

    // Each kernel adds in blocks of exactly the operands' size, so that the
    // address sanitizer sees any access past either end.
    std::string plain;
    for (const kernels::Kernel kernel : kernels::kAllKernels) {
        if (!kernels::runsHere(kernel)) {
            continue;
        }
        const auto sum = std::make_unique<char[]>(length);
        const auto augend = std::make_unique<char[]>(length);
        const auto addend = std::make_unique<char[]>(length);
        a.copy(augend.get(), length);
        b.copy(addend.get(), length);
        kernels::adder(kernel)({sum.get(), length}, {augend.get(), length}, {addend.get(), length});
        // Against the plain kernel first, so that a fault all kernels share
        // is told apart from one kernel's own.
        const std::string_view got(sum.get(), length);
        if (kernel == kernels::Kernel::plain) {
            plain = got;
        } else if (got != plain) {
            fuzz::fail(describe(kernels::name(kernel), a, b, got, plain, "plain"));
        }
        if (got != expected) {
            fuzz::fail(describe(kernels::name(kernel), a, b, got, expected, "model"));
        }
        if (std::string_view(augend.get(), length) != a ||
            std::string_view(addend.get(), length) != b) {
            std::string what(kernels::name(kernel));
            what += " changed an operand of " + a;
            what += " + " + b;
            fuzz::fail(what);
        }
    }
    return 0;
}
