// The adders and their one table. A build has the vector kernels its
// compiler can make (FIBONACCI_HAS_*, set by cmake/kernels.cmake); the
// processor's answers say which of those it runs.

#include "kernels.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "processor.hpp"

#if FIBONACCI_HAS_AVX2 || FIBONACCI_HAS_AVX512BW
#include <immintrin.h>
#endif

namespace kernels {
namespace {

// ---------------------------------------------------------------------------
// One digit at a time, as on paper: the reference every other kernel matches.

// The adders' contract on shape; no carry out of the top is asserted at the end.
void assertShape([[maybe_unused]] std::span<char> sum,
                 [[maybe_unused]] std::span<const char> augend,
                 [[maybe_unused]] std::span<const char> addend) {
    assert(sum.size() == augend.size() && sum.size() == addend.size() &&
           sum.size() % kDigitsPerWord == 0);
}

void addPlain(std::span<char> sum, std::span<const char> augend, std::span<const char> addend) {
    assertShape(sum, augend, addend);
    int carry = 0;
    for (std::size_t k = sum.size(); k-- > 0;) {
        const int digit = (augend[k] - '0') + (addend[k] - '0') + carry;
        carry = digit >= 10 ? 1 : 0;
        sum[k] = static_cast<char>('0' + digit - 10 * carry);
    }
    assert(carry == 0);
}

// ---------------------------------------------------------------------------
// Eight digits per 64-bit word, the least significant in the low byte.
//
// A digit d is the byte 0x30 + d, so adding two words and kBias makes each
// byte kExcess + dx + dy + carry-in, with kExcess = 0x100 - 10: it reaches
// 0x100 exactly when the decimal digit carries, and the machine's carry chain
// does the decimal carries. A byte that carried then holds its digit (0x00 to
// 0x09), one that did not its digit + kExcess (0xF6 to 0xFF): its top bit
// tells the two apart, and the top byte's whether the word carried out.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kExcess = 0x100 - 10;
constexpr std::uint64_t kBias = (kExcess - 2 * std::uint64_t{'0'}) * kOnes;  // 0x96 a byte
constexpr std::uint64_t kZeros = '0' * kOnes;
constexpr std::uint64_t kTopBits = 0x80 * kOnes;

// Digits run most significant first, so words are read and written big-endian
// on any machine; compilers make the copy and swap one byte-swapping access.
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

constexpr std::uint64_t bigEndian(std::uint64_t word) {
    return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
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

// Adds word by word from the end, with `carry` (0 or 1) coming in; the vector
// kernels finish their leftmost digits here.
void addWordsWithCarry(std::span<char> sum, std::span<const char> augend,
                       std::span<const char> addend, std::uint64_t carry) {
    for (std::size_t end = sum.size(); end > 0; end -= kDigitsPerWord) {
        const std::size_t at = end - kDigitsPerWord;
        const std::uint64_t total = loadWord(&augend[at]) + loadWord(&addend[at]) + kBias + carry;
        // Adding '0' to every byte and taking kExcess off those with the top
        // bit set leaves each byte a digit, so no byte borrows from another.
        const std::uint64_t keptExcess = (total & kTopBits) >> 7;
        storeWord(&sum[at], total + kZeros - keptExcess * kExcess);
        carry = ~total >> 63;
    }
    assert(carry == 0);
}

void addWords(std::span<char> sum, std::span<const char> augend, std::span<const char> addend) {
    assertShape(sum, augend, addend);
    addWordsWithCarry(sum, augend, addend, 0);
}

// ---------------------------------------------------------------------------
// Vectors of 64-bit lanes, each lane a word as above.

#if FIBONACCI_HAS_VECTOR16 || FIBONACCI_HAS_AVX2 || FIBONACCI_HAS_AVX512BW

// Carries run from the least significant end, so a vector is read with its
// bytes reversed: lane 0 holds the eight least significant digits, each lane
// as a word above. Each byte of a sum then holds its digit as is (0x00 to
// 0x09) or plus kExcess (0xF6 to 0xFF); adding 10 to each byte alone turns the
// second into the digit and lifts the first above 9, so the smaller of the two
// is the digit, stored reversed back.
//
// A lane generates a carry when its sum carried out (its top bit is clear),
// and propagates one when its sum is all ones (digit sums of 9, no carry
// within); no lane does both. Adding the propagate mask to the generate mask
// moved up a lane, plus the carry in, runs every carry through in one
// addition: each +1 ripples exactly through the lanes that propagate, and no
// lane receives two. The changed bits are the lanes that get a carry; the bit
// past the last lane is the carry out of the vector.
struct LaneCarries {
    unsigned into;
    unsigned out;
};

// What the 16-byte vector kernel is made for (below); GCC inlines into it only
// functions made for the same, carryAcrossLanes among them.
#if defined(__i386__) || defined(__x86_64__)
#define FIBONACCI_VECTOR16 __attribute__((target("ssse3")))
#elif defined(__s390x__) && !defined(__VX__)
#define FIBONACCI_VECTOR16 __attribute__((target("arch=z13")))
#else
#define FIBONACCI_VECTOR16
#endif

FIBONACCI_VECTOR16 constexpr LaneCarries carryAcrossLanes(unsigned generate, unsigned propagate,
                                                          unsigned carryIn, unsigned lanes) {
    const unsigned carried = propagate + (generate << 1 | carryIn);
    return {(carried ^ propagate) & ((1u << lanes) - 1), carried >> lanes};
}

#endif

#if FIBONACCI_HAS_VECTOR16

// 16 digits per vector of the compilers' own 16 bytes, which they make
// Advanced SIMD registers on ARM, SSE ones on x86 and z13's vector registers
// on s390x. On x86 the kernel takes SSSE3, whose byte shuffle reverses a
// lane's bytes in one instruction: SSE2 has none, and its reversal cost more
// than the words kernel's byte swaps. An s390x build for older processors,
// which would split the vectors into scalar pieces, compiles the kernel alone
// for z13 and asks the processor for its vector registers. Functions here take
// vectors by reference: passed by value, they would change the ABI where the
// compiler keeps them in ordinary registers (32-bit x86), which it warns of.

using Bytes = std::uint8_t __attribute__((vector_size(16)));
using Quads = std::uint32_t __attribute__((vector_size(16)));
using Lanes = std::uint64_t __attribute__((vector_size(16)));

// Lane k holds bytes 8k to 8k + 7 as a word of the words kernel, so lane 0
// holds the more significant digits: little-endian lanes take their bytes
// reversed.
FIBONACCI_VECTOR16 inline void reverseWithinLanes(Bytes& bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        bytes = __builtin_shufflevector(bytes, bytes, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                        10, 9, 8);
    }
}

// The sum of 16 digits of each number as lanes that are each the words
// kernel's word plus 1: the digits are added byte by byte, which never wraps
// (at most 0x72), and kBias + 1 to each lane. The copies are the compiler's
// own: the C library's checked memcpy, made for the build's processor, may not
// be inlined into a kernel made for another (s390x).
FIBONACCI_VECTOR16 inline void addLanes(Lanes& lanes, const char* x, const char* y) {
    Bytes a;
    Bytes b;
    __builtin_memcpy(&a, x, sizeof a);
    __builtin_memcpy(&b, y, sizeof b);
    Bytes sums = a + b;
    reverseWithinLanes(sums);
    lanes = __builtin_bit_cast(Lanes, sums) + (kBias + 1);
}

FIBONACCI_VECTOR16 inline void storeDigits(char* at, const Lanes& lanes) {
    auto digits = __builtin_bit_cast(Bytes, lanes);
    const Bytes plusTen = digits + 10;
    // cppcheck-suppress knownConditionTrueFalse ; each byte wraps: 0xF6 and above plus 10 is less
    digits = (digits < plusTen ? digits : plusTen) + '0';
    reverseWithinLanes(digits);
    __builtin_memcpy(at, &digits, sizeof digits);
}

// Bit k of entry m is the carry into the lane k places from the least
// significant: the carries into the lanes of a sum, in memory's order.
constexpr Lanes kVector16CarryIns[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// Makes a vector's lanes from addLanes their words with the carries in added,
// `carry` coming into its less significant lane; gives the carry out.
FIBONACCI_VECTOR16 inline unsigned addCarries(Lanes& lanes, unsigned carry) {
    lanes -= 1;
    const auto generates = [](std::uint64_t lane)
                               FIBONACCI_VECTOR16 { return static_cast<unsigned>(lane >> 63 ^ 1); };
    const auto propagates = [](std::uint64_t lane)
                                FIBONACCI_VECTOR16 { return lane == ~std::uint64_t{0} ? 1u : 0u; };
    const unsigned generate = generates(lanes[1]) | generates(lanes[0]) << 1;
    const unsigned propagate = propagates(lanes[1]) | propagates(lanes[0]) << 1;
    const LaneCarries carries = carryAcrossLanes(generate, propagate, carry, 2);
    lanes += kVector16CarryIns[carries.into];
    return carries.out;
}

// Whether a word in the vectors from addLanes may be all ones: its lane is
// then zero, and so are both its 32-bit halves.
template <std::size_t kCount>
FIBONACCI_VECTOR16 inline bool mayPropagate(const Lanes (&vectors)[kCount]) {
    Quads zeros = {};
    for (const Lanes& lanes : vectors) {
        zeros |= __builtin_bit_cast(Quads, lanes) == 0;
    }
    const auto halves = __builtin_bit_cast(Lanes, zeros);
    return (halves[0] | halves[1]) != 0;
}

// Why this adds correctly: each lane is the words kernel's word plus 1
// (addLanes); the word carries out exactly when its top bit is clear, and
// passes a carry through exactly when it is all ones. Two vectors, 32 digits,
// go at a time, the less significant first. Where no word of the two is all
// ones, a lane gets a carry exactly when the lane below it carried out, which
// that lane's top bit alone says: adding 1 to a word that is not all ones
// leaves its top bit as it was, its top byte being 0x00 to 0x09 or 0xF6 to
// 0xFF. So subtracting from each lane the top bit of the lane below, 1 less
// its carry in (for the lowest lane, the one the vectors before left), makes
// it the word plus its carry in. Otherwise, which takes eight digit sums of 9
// in a row, carryAcrossLanes works the carries out exactly, a vector at a
// time, as in the AVX2 kernel. Adding a word's carry in ripples through its
// low bytes that hold 0xFF (digit sum 9, nothing carried), each of which does
// pass the carry on, and stops at the first byte that does not; that byte had
// no carry from below, so its digit sum was at most 18, and it ends at most 9,
// or at most 0xFF, without wrapping. So every byte ends as its digit, or as
// the digit plus kExcess.
FIBONACCI_VECTOR16 void addVector16(std::span<char> sum, std::span<const char> augend,
                                    std::span<const char> addend) {
    assertShape(sum, augend, addend);
    constexpr std::size_t kWidth = sizeof(Lanes);
    constexpr std::size_t kCount = 2;
    // The span's indexing, made for the build's processor, is not inlined into
    // a kernel made for another (s390x), so the loops index plain pointers.
    char* const digits = sum.data();
    const char* const augends = augend.data();
    const char* const added = addend.data();
    // Lane 0: the top bit of the lane below the next vectors, 1 where the
    // digits added so far did not carry out, 0 where they did.
    Lanes topBitBelow = {1, 0};
    std::size_t end = sum.size();
    for (; end >= kCount * kWidth; end -= kCount * kWidth) {
        const std::size_t at = end - kCount * kWidth;
        Lanes vectors[kCount];
        for (std::size_t k = 0; k < kCount; ++k) {
            addLanes(vectors[k], augends + at + k * kWidth, added + at + k * kWidth);
        }
        if (mayPropagate(vectors)) [[unlikely]] {
            auto carry = static_cast<unsigned>(topBitBelow[0] ^ 1);
            for (std::size_t k = kCount; k-- > 0;) {
                carry = addCarries(vectors[k], carry);
            }
            topBitBelow = Lanes{carry ^ 1u, 0};
        } else {
            Lanes topBits[kCount];
            for (std::size_t k = 0; k < kCount; ++k) {
                topBits[k] = vectors[k] >> 63;
            }
            for (std::size_t k = 0; k + 1 < kCount; ++k) {
                vectors[k] -= __builtin_shufflevector(topBits[k], topBits[k + 1], 1, 2);
            }
            vectors[kCount - 1] -= __builtin_shufflevector(topBits[kCount - 1], topBitBelow, 1, 2);
            topBitBelow = topBits[0];
        }
        for (std::size_t k = 0; k < kCount; ++k) {
            storeDigits(digits + at + k * kWidth, vectors[k]);
        }
    }
    // Under 32 digits are left: 16, then eight at a time.
    auto carry = static_cast<unsigned>(topBitBelow[0] ^ 1);
    for (; end >= kWidth; end -= kWidth) {
        Lanes lanes;
        addLanes(lanes, augends + end - kWidth, added + end - kWidth);
        carry = addCarries(lanes, carry);
        storeDigits(digits + end - kWidth, lanes);
    }
    addWordsWithCarry(sum.first(end), augend.first(end), addend.first(end), carry);
}

#else
constexpr Adder addVector16 = nullptr;
#endif  // FIBONACCI_HAS_VECTOR16

#if FIBONACCI_HAS_AVX2

#define FIBONACCI_AVX2 __attribute__((target("avx2")))

// AVX2 and AVX-512BW shuffle bytes only within 16-byte lanes, byte k taking
// the index in byte k. AVX2 reverses each 64-bit lane (kLowLane, kHighLane: 7
// down to 0, 15 down to 8), then the four lanes.
constexpr long long kLowLane = 0x0001020304050607;
constexpr long long kHighLane = 0x08090A0B0C0D0E0F;

FIBONACCI_AVX2 inline __m256i reversedBytes(__m256i bytes) {
    const __m256i eachLaneReversed =
        _mm256_shuffle_epi8(bytes, _mm256_set_epi64x(kHighLane, kLowLane, kHighLane, kLowLane));
    return _mm256_permute4x64_epi64(eachLaneReversed, 0b00'01'10'11);
}

FIBONACCI_AVX2 inline __m256i loadReversed(const char* bytes) {
    return reversedBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)));
}

// Lane k of entry m is bit k of m: the carries into the lanes of an AVX2 sum.
constexpr std::uint64_t kLaneCarryIns[16][4] = {
    {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0},
    {0, 1, 1, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
    {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};

FIBONACCI_AVX2 void addAvx2(std::span<char> sum, std::span<const char> augend,
                            std::span<const char> addend) {
    assertShape(sum, augend, addend);
    constexpr std::size_t kWidth = sizeof(__m256i);
    constexpr unsigned kLanes = kWidth / sizeof(std::uint64_t);
    const __m256i bias = _mm256_set1_epi64x(static_cast<long long>(kBias));
    const __m256i allOnes = _mm256_set1_epi64x(-1);
    const __m256i ten = _mm256_set1_epi8(10);
    const __m256i zeros = _mm256_set1_epi8('0');
    const auto laneTopBits = [](__m256i lanes) FIBONACCI_AVX2 {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(lanes)));
    };

    unsigned carry = 0;
    std::size_t end = sum.size();
    for (; end >= kWidth; end -= kWidth) {
        const std::size_t at = end - kWidth;
        __m256i total = _mm256_add_epi64(
            _mm256_add_epi64(loadReversed(&augend[at]), loadReversed(&addend[at])), bias);
        const unsigned generate = ~laneTopBits(total) & 0xF;
        const unsigned propagate = laneTopBits(_mm256_cmpeq_epi64(total, allOnes));
        const LaneCarries carries = carryAcrossLanes(generate, propagate, carry, kLanes);
        carry = carries.out;
        const auto* carryIns = reinterpret_cast<const __m256i*>(kLaneCarryIns[carries.into]);
        total = _mm256_add_epi64(total, _mm256_loadu_si256(carryIns));
        const __m256i digit = _mm256_min_epu8(total, _mm256_add_epi8(total, ten));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&sum[at]),
                            reversedBytes(_mm256_add_epi8(digit, zeros)));
    }
    // Code without VEX prefixes, which the caller may run next, pays for upper
    // halves left set; GCC clears them before a return but not before a jump.
    _mm256_zeroupper();
    addWordsWithCarry(sum.first(end), augend.first(end), addend.first(end), carry);
}

#else
constexpr Adder addAvx2 = nullptr;
#endif  // FIBONACCI_HAS_AVX2

#if FIBONACCI_HAS_AVX512BW  // and the VBMI form with it (cmake/kernels.cmake)

#define FIBONACCI_AVX512BW __attribute__((target("avx512f,avx512bw")))
#define FIBONACCI_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The zero-masking forms of the permutations with every element selected are
// the plain ones; GCC 12's plain forms read an undefined vector and warn of it.
constexpr __mmask8 kEveryLane = 0xFF;
constexpr __mmask64 kEveryByte = ~__mmask64{0};

// AVX-512BW reverses each 16-byte lane (15 down to 0), then the four lanes.
FIBONACCI_AVX512BW inline __m512i reversedByLanes(__m512i bytes) {
    const __m512i eachLaneReversed =
        _mm512_shuffle_epi8(bytes, _mm512_set_epi64(kLowLane, kHighLane, kLowLane, kHighLane,
                                                    kLowLane, kHighLane, kLowLane, kHighLane));
    return _mm512_maskz_shuffle_i64x2(kEveryLane, eachLaneReversed, eachLaneReversed,
                                      0b00'01'10'11);
}

// VBMI reverses all 64 bytes in one byte permutation.
FIBONACCI_AVX512VBMI inline __m512i reversedByPermutation(__m512i bytes) {
    // Byte k of the result is byte 63 - k of `bytes`.
    const __m512i fromEnd = _mm512_set_epi64(
        0x0001020304050607, 0x08090A0B0C0D0E0F, 0x1011121314151617, 0x18191A1B1C1D1E1F,
        0x2021222324252627, 0x28292A2B2C2D2E2F, 0x3031323334353637, 0x38393A3B3C3D3E3F);
    return _mm512_maskz_permutexvar_epi8(kEveryByte, fromEnd, bytes);
}

// The AVX-512 kernel, with either reversal: the BW form's adder as it is, and
// inlined into the VBMI form's, made for VBMI.
template <__m512i (*reversedBytes)(__m512i)>
FIBONACCI_AVX512BW inline void addAvx512(std::span<char> sum, std::span<const char> augend,
                                         std::span<const char> addend) {
    assertShape(sum, augend, addend);
    constexpr std::size_t kWidth = sizeof(__m512i);
    constexpr unsigned kLanes = kWidth / sizeof(std::uint64_t);
    const __m512i bias = _mm512_set1_epi64(static_cast<long long>(kBias));
    const __m512i allOnes = _mm512_set1_epi64(-1);
    const __m512i ten = _mm512_set1_epi8(10);
    const __m512i zeros = _mm512_set1_epi8('0');

    unsigned carry = 0;
    std::size_t end = sum.size();
    for (; end >= kWidth; end -= kWidth) {
        const std::size_t at = end - kWidth;
        __m512i total =
            _mm512_add_epi64(_mm512_add_epi64(reversedBytes(_mm512_loadu_si512(&augend[at])),
                                              reversedBytes(_mm512_loadu_si512(&addend[at]))),
                             bias);
        // A lane's top bit is clear when it carried out, so it is negative when it did not.
        const unsigned generate = ~_mm512_cmplt_epi64_mask(total, _mm512_setzero_si512()) & 0xFFu;
        const unsigned propagate = _mm512_cmpeq_epi64_mask(total, allOnes);
        const LaneCarries carries = carryAcrossLanes(generate, propagate, carry, kLanes);
        carry = carries.out;
        // Subtracting all ones adds 1 to the lanes that get a carry.
        total = _mm512_mask_sub_epi64(total, static_cast<__mmask8>(carries.into), total, allOnes);
        const __m512i digit = _mm512_min_epu8(total, _mm512_add_epi8(total, ten));
        _mm512_storeu_si512(&sum[at], reversedBytes(_mm512_add_epi8(digit, zeros)));
    }
    _mm256_zeroupper();  // as in addAvx2
    addWordsWithCarry(sum.first(end), augend.first(end), addend.first(end), carry);
}

constexpr Adder addAvx512Bw = addAvx512<reversedByLanes>;

// GCC inlines a function made for VBMI only into another, so the reversal
// goes inline once the kernel's body is, here: flatten.
__attribute__((flatten)) FIBONACCI_AVX512VBMI void addAvx512Vbmi(std::span<char> sum,
                                                                 std::span<const char> augend,
                                                                 std::span<const char> addend) {
    addAvx512<reversedByPermutation>(sum, augend, addend);
}

#else
constexpr Adder addAvx512Bw = nullptr;
constexpr Adder addAvx512Vbmi = nullptr;
#endif  // FIBONACCI_HAS_AVX512BW

// ---------------------------------------------------------------------------

// Every kernel: its name, the features it needs of the processor, and its
// adder, null where this build lacks it. The rule: the program adds with the
// last kernel of the table that runs here, which adds the most digits at a
// time, and of the two AVX-512 forms VBMI's, its one permutation in place of
// two instructions.
struct Entry {
    Kernel kernel;
    std::string_view name;
    processor::Features needs;
    Adder add;
};

constexpr Entry kKernels[] = {
    {Kernel::plain, "plain", 0, addPlain},
    {Kernel::words, "words", 0, addWords},
    {Kernel::vector16, "vector16", processor::kVectors16, addVector16},
    {Kernel::avx2, "avx2", processor::kAvx2, addAvx2},
    {Kernel::avx512bw, "avx512bw", processor::kAvx512Bw, addAvx512Bw},
    {Kernel::avx512vbmi, "avx512vbmi", processor::kAvx512Bw | processor::kAvx512Vbmi,
     addAvx512Vbmi},
};

// The header's list of kernels, which the tests go through, is this table's.
static_assert(std::equal(std::begin(kAllKernels), std::end(kAllKernels), std::begin(kKernels),
                         std::end(kKernels),
                         [](Kernel kernel, const Entry& each) { return kernel == each.kernel; }));

const Entry& entry(Kernel kernel) {
    return *std::find_if(std::begin(kKernels), std::end(kKernels),
                         [kernel](const Entry& each) { return each.kernel == kernel; });
}

}  // namespace

std::string_view name(Kernel kernel) {
    return entry(kernel).name;
}

Adder adder(Kernel kernel) {
    return entry(kernel).add;
}

bool runsWith(Kernel kernel, processor::Features usable) {
    const processor::Features needs = entry(kernel).needs;
    return adder(kernel) != nullptr && (usable & needs) == needs;
}

bool runsHere(Kernel kernel) {
    return runsWith(kernel, processor::usableFeaturesHere());
}

// The last of the table that runs, by its rule; plain runs everywhere.
Kernel kernelFor(processor::Features usable) {
    const auto runs = [usable](const Entry& each) { return runsWith(each.kernel, usable); };
    return std::find_if(std::rbegin(kKernels), std::rend(kKernels), runs)->kernel;
}

}  // namespace kernels
