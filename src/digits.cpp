#include "digits.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#define FIBONACCI_X86_64 1
#include <immintrin.h>
#else
#define FIBONACCI_X86_64 0
#endif

namespace digits {
namespace {

// ---------------------------------------------------------------------------
// One digit at a time, as on paper: the reference every other kernel matches.

void addPlain(std::span<char> sum, std::span<const char> addend) {
    int carry = 0;
    for (std::size_t k = sum.size(); k-- > 0;) {
        const int digit = (sum[k] - '0') + (addend[k] - '0') + carry;
        carry = digit >= 10 ? 1 : 0;
        sum[k] = static_cast<char>('0' + digit - 10 * carry);
    }
}

// ---------------------------------------------------------------------------
// Eight digits per 64-bit word, the digit in the low byte the least
// significant.
//
// A digit d is the byte '0' + d = 0x30 + d, so adding two words and kBias
// makes each byte kExcess + dx + dy + carry-in, with kExcess = 0x100 - 10: it
// reaches 0x100 exactly when the decimal digit carries, and the machine's own
// carry chain does the decimal carries across the word. Afterwards a byte that
// carried holds its digit, 0x00 to 0x09, and one that did not holds its digit
// + kExcess, 0xF6 to 0xFF, so its top bit alone tells the two apart, and the
// top byte's tells whether the word carried out.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kExcess = 0x100 - 10;
constexpr std::uint64_t kBias = (kExcess - 2 * '0') * kOnes;  // 0x96 a byte
constexpr std::uint64_t kZeros = '0' * kOnes;
constexpr std::uint64_t kTopBits = 0x80 * kOnes;

// Digits run from most to least significant, so words are read and written
// big-endian whatever the machine's byte order. Compilers turn the copy and
// the swap into one byte-swapping load or store.
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

constexpr std::uint64_t bigEndian(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        word = (word & 0x00000000FFFFFFFF) << 32 | word >> 32;
        word = (word & 0x0000FFFF0000FFFF) << 16 | (word >> 16 & 0x0000FFFF0000FFFF);
        word = (word & 0x00FF00FF00FF00FF) << 8 | (word >> 8 & 0x00FF00FF00FF00FF);
    }
    return word;
}

std::uint64_t loadWord(const char* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return bigEndian(word);
}

void storeWord(char* bytes, std::uint64_t word) {
    word = bigEndian(word);
    std::memcpy(bytes, &word, sizeof word);
}

// Adds word by word from the end, with `carry` (0 or 1) coming in from the
// right; the vector kernels finish their leftmost digits here.
void addWordsWithCarry(std::span<char> sum, std::span<const char> addend, std::uint64_t carry) {
    for (std::size_t end = sum.size(); end > 0; end -= kDigitsPerWord) {
        char* at = &sum[end - kDigitsPerWord];
        const std::uint64_t total =
            loadWord(at) + loadWord(&addend[end - kDigitsPerWord]) + kBias + carry;
        // Adding '0' to every byte and taking kExcess off those with the top
        // bit set leaves each byte a digit, so no byte borrows from another.
        const std::uint64_t uncarried = (total & kTopBits) >> 7;
        storeWord(at, total + kZeros - uncarried * kExcess);
        carry = ~total >> 63;
    }
}

void addWords(std::span<char> sum, std::span<const char> addend) {
    addWordsWithCarry(sum, addend, 0);
}

// ---------------------------------------------------------------------------
// Vectors of 64-bit lanes, each lane a word as above.

#if FIBONACCI_X86_64

// Carries between lanes, for lanes numbered by significance, lane 0 the least
// significant. A lane generates a carry when its own sum carried out of it, and
// propagates one when its sum is all ones (eight digit sums of 9 and no carry
// within): an incoming carry then passes straight through. No lane does both.
// Adding the propagate mask to the generate mask moved up a lane, plus the
// carry from the right, runs every carry through in one addition: each +1
// ripples on exactly through the lanes that propagate, and no lane receives
// two. The bits the addition changed are the lanes that get a carry, and the
// bit past the last lane is the carry out of the vector.
struct LaneCarries {
    unsigned into;
    unsigned out;
};

constexpr LaneCarries carryAcrossLanes(unsigned generate, unsigned propagate, unsigned carryIn,
                                       unsigned lanes) {
    const unsigned carried = propagate + (generate << 1 | carryIn);
    return {(carried ^ propagate) & ((1u << lanes) - 1), carried >> lanes};
}

// Masks read off a vector number its lanes in memory order, the most
// significant first; this turns them round.
constexpr std::array<std::uint8_t, 256> kReversedBits = [] {
    std::array<std::uint8_t, 256> reversed{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            reversed[mask] |= static_cast<std::uint8_t>((mask >> bit & 1) << (7 - bit));
        }
    }
    return reversed;
}();

// Adds 1 to the memory-order lanes of an AVX2 vector that the
// significance-order mask names.
constexpr std::array<std::array<std::uint64_t, 4>, 16> kLaneOnes = [] {
    std::array<std::array<std::uint64_t, 4>, 16> ones{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        for (unsigned lane = 0; lane < 4; ++lane) {
            ones[mask][3 - lane] = mask >> lane & 1;
        }
    }
    return ones;
}();

// Digits in memory run most significant first, but a lane's carry chain runs
// from its low byte: a byte shuffle reverses the bytes of every lane, one way
// on loading and back on storing. The shuffle takes byte k of each 16-byte
// block from the index held in byte k; read as little-endian lanes, these
// indices are 7 down to 0 and 15 down to 8.
constexpr long long kReverseLowLane = 0x0001020304050607;
constexpr long long kReverseHighLane = 0x08090A0B0C0D0E0F;

// After the lane sums, a byte holds its digit either as is (0x00 to 0x09, it
// carried) or plus kExcess (0xF6 to 0xFF). Adding 10 to each byte alone turns
// the second kind into the digit and lifts the first above 9, so the smaller
// of the byte and the byte plus 10 is the digit in both cases.

#define FIBONACCI_AVX2 __attribute__((target("avx2")))

FIBONACCI_AVX2 inline __m256i loadLanes(const char* bytes, __m256i laneBytesReversed) {
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
                               laneBytesReversed);
}

FIBONACCI_AVX2 void addAvx2(std::span<char> sum, std::span<const char> addend) {
    constexpr std::size_t kWidth = sizeof(__m256i);
    constexpr unsigned kLanes = kWidth / sizeof(std::uint64_t);
    const __m256i laneBytesReversed =
        _mm256_set_epi64x(kReverseHighLane, kReverseLowLane, kReverseHighLane, kReverseLowLane);
    const __m256i bias = _mm256_set1_epi64x(static_cast<long long>(kBias));
    const __m256i allOnes = _mm256_set1_epi64x(-1);
    const __m256i ten = _mm256_set1_epi8(10);
    const __m256i zeros = _mm256_set1_epi8('0');
    const auto bySignificance = [](int memoryOrder) {
        return unsigned{kReversedBits[static_cast<unsigned>(memoryOrder)]} >> (8 - kLanes);
    };

    unsigned carry = 0;
    std::size_t end = sum.size();
    for (; end >= kWidth; end -= kWidth) {
        char* at = &sum[end - kWidth];
        __m256i total =
            _mm256_add_epi64(_mm256_add_epi64(loadLanes(at, laneBytesReversed),
                                              loadLanes(&addend[end - kWidth], laneBytesReversed)),
                             bias);
        const int topBits = _mm256_movemask_pd(_mm256_castsi256_pd(total));
        const int allNines =
            _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(total, allOnes)));
        const LaneCarries carries = carryAcrossLanes(bySignificance(~topBits & 0xF),
                                                     bySignificance(allNines), carry, kLanes);
        carry = carries.out;
        total = _mm256_add_epi64(
            total,
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneOnes[carries.into].data())));
        const __m256i digit = _mm256_min_epu8(total, _mm256_add_epi8(total, ten));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                            _mm256_shuffle_epi8(_mm256_add_epi8(digit, zeros), laneBytesReversed));
    }
    addWordsWithCarry(sum.first(end), addend.first(end), carry);
}

#define FIBONACCI_AVX512 __attribute__((target("avx512f,avx512bw")))

FIBONACCI_AVX512 inline __m512i loadLanes(const char* bytes, __m512i laneBytesReversed) {
    return _mm512_shuffle_epi8(_mm512_loadu_si512(bytes), laneBytesReversed);
}

FIBONACCI_AVX512 void addAvx512(std::span<char> sum, std::span<const char> addend) {
    constexpr std::size_t kWidth = sizeof(__m512i);
    constexpr unsigned kLanes = kWidth / sizeof(std::uint64_t);
    const __m512i laneBytesReversed =
        _mm512_set4_epi64(kReverseHighLane, kReverseLowLane, kReverseHighLane, kReverseLowLane);
    const __m512i bias = _mm512_set1_epi64(static_cast<long long>(kBias));
    const __m512i allOnes = _mm512_set1_epi64(-1);
    const __m512i ten = _mm512_set1_epi8(10);
    const __m512i zeros = _mm512_set1_epi8('0');
    const auto reversed = [](unsigned mask) { return unsigned{kReversedBits[mask]}; };

    unsigned carry = 0;
    std::size_t end = sum.size();
    for (; end >= kWidth; end -= kWidth) {
        char* at = &sum[end - kWidth];
        __m512i total =
            _mm512_add_epi64(_mm512_add_epi64(loadLanes(at, laneBytesReversed),
                                              loadLanes(&addend[end - kWidth], laneBytesReversed)),
                             bias);
        const unsigned topBits = _mm512_cmplt_epi64_mask(total, _mm512_setzero_si512());
        const unsigned allNines = _mm512_cmpeq_epi64_mask(total, allOnes);
        const LaneCarries carries =
            carryAcrossLanes(reversed(~topBits & 0xFF), reversed(allNines), carry, kLanes);
        carry = carries.out;
        // Subtracting all ones adds 1 to the lanes that get a carry.
        total = _mm512_mask_sub_epi64(total, static_cast<__mmask8>(reversed(carries.into)), total,
                                      allOnes);
        const __m512i digit = _mm512_min_epu8(total, _mm512_add_epi8(total, ten));
        _mm512_storeu_si512(at,
                            _mm512_shuffle_epi8(_mm512_add_epi8(digit, zeros), laneBytesReversed));
    }
    addWordsWithCarry(sum.first(end), addend.first(end), carry);
}

#undef FIBONACCI_AVX2
#undef FIBONACCI_AVX512

#endif  // FIBONACCI_X86_64

}  // namespace

std::string_view name(Kernel kernel) {
    switch (kernel) {
        case Kernel::plain:
            return "plain";
        case Kernel::words:
            return "words";
        case Kernel::avx2:
            return "avx2";
        case Kernel::avx512:
            return "avx512";
    }
    return "unknown";
}

bool runsHere(Kernel kernel) {
    switch (kernel) {
        case Kernel::plain:
        case Kernel::words:
            return true;
#if FIBONACCI_X86_64
        // The checks include the operating system's support for the wider
        // registers, not only the processor's.
        case Kernel::avx2:
            return __builtin_cpu_supports("avx2");
        case Kernel::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
        case Kernel::avx2:
        case Kernel::avx512:
            return false;
#endif
    }
    return false;
}

Adder adder(Kernel kernel) {
    switch (kernel) {
        case Kernel::plain:
            return addPlain;
        case Kernel::words:
            return addWords;
#if FIBONACCI_X86_64
        case Kernel::avx2:
            return addAvx2;
        case Kernel::avx512:
            return addAvx512;
#else
        case Kernel::avx2:
        case Kernel::avx512:
            break;
#endif
    }
    return addWords;
}

Kernel widestKernel() {
    Kernel widest = Kernel::plain;
    for (const Kernel kernel : kAllKernels) {
        if (runsHere(kernel)) {
            widest = kernel;
        }
    }
    return widest;
}

}  // namespace digits
