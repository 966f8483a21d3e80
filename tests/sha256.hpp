// SHA-256 (FIPS 180-4), for the tests that check outputs too long to hold:
// what the program writes is hashed as it arrives and the digest compared
// with a known one. Written for the tests alone; it shares nothing with the
// program.
//
// The compression runs with the processor's SHA instructions where an x86-64
// processor has them (a gigabyte in well under a second), and portably
// everywhere else. Both are checked against the published test vectors, and
// against each other, before a test relies on them (selfCheck below).

#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define SHA256_X86_INSTRUCTIONS 1
#endif

namespace sha256 {

// The first 32 bits of the fractional parts of the cube roots of the first 64
// primes (FIPS 180-4, 4.2.2).
inline constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The initial hash value (FIPS 180-4, 5.3.3).
inline constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

using State = std::array<std::uint32_t, 8>;
using Compress = void (*)(State& state, const unsigned char* blocks, std::size_t count);

inline std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Processes `count` 64-byte blocks (FIPS 180-4, 6.2.2), one 32-bit word at a
// time.
inline void compressPortable(State& state, const unsigned char* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += 64) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) {
            const unsigned char* word = blocks + 4 * t;
            w[t] = std::uint32_t{word[0]} << 24 | std::uint32_t{word[1]} << 16 |
                   std::uint32_t{word[2]} << 8 | std::uint32_t{word[3]};
        }
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +
                                     ((e & f) ^ (~e & g)) + kRoundConstants[t] + w[t];
            const std::uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef SHA256_X86_INSTRUCTIONS

// The same with the SHA extensions: each sha256rnds2 does two rounds on the
// working variables held as ABEF and CDGH, and sha256msg1/sha256msg2 extend
// the message schedule four words at a time.
__attribute__((target("sha,sse4.1"))) inline void compressInstructions(State& state,
                                                                       const unsigned char* blocks,
                                                                       std::size_t count) {
    // Big-endian words from the bytes of each 32-bit lane.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count > 0; --count, blocks += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        // w[k] holds the four message words 4j..4j+3 of the latest four groups,
        // group j in w[j % 4].
        __m128i w[4];
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            __m128i words;
            if (group < 4) {
                words = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)),
                    byteOrder);
            } else {
                // W[t] = W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]), four at a time.
                const __m128i back16 = w[group % 4];
                const __m128i back12 = w[(group + 1) % 4];
                const __m128i back8 = w[(group + 2) % 4];
                const __m128i back4 = w[(group + 3) % 4];
                words = _mm_sha256msg1_epu32(back16, back12);
                words = _mm_add_epi32(words, _mm_alignr_epi8(back4, back8, 4));
                words = _mm_sha256msg2_epu32(words, back4);
            }
            w[group % 4] = words;
            __m128i rounds = _mm_add_epi32(
                words,
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, rounds);
            rounds = _mm_shuffle_epi32(rounds, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, rounds);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

inline bool instructionsRunHere() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid(1, eax, ebx, ecx, edx);
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

#endif

// The compressions this build and processor offer, the portable one first.
inline std::span<const Compress> compressions() {
#ifdef SHA256_X86_INSTRUCTIONS
    static const Compress both[] = {compressPortable, compressInstructions};
    return {both, instructionsRunHere() ? std::size_t{2} : std::size_t{1}};
#else
    static const Compress portable[] = {compressPortable};
    return {portable, 1};
#endif
}

// Hashes bytes given in pieces of any size.
class Hasher {
  public:
    explicit Hasher(Compress compress = compressions().back()) : compress_(compress) {}

    void add(std::string_view bytes) {
        length_ += bytes.size();
        if (held_ > 0) {
            const std::size_t taken = std::min(bytes.size(), 64 - held_);
            bytes.copy(reinterpret_cast<char*>(block_) + held_, taken);
            held_ += taken;
            bytes.remove_prefix(taken);
            if (held_ < 64) {
                return;
            }
            compress_(state_, block_, 1);
            held_ = 0;
        }
        const std::size_t whole = bytes.size() / 64;
        if (whole > 0) {
            compress_(state_, reinterpret_cast<const unsigned char*>(bytes.data()), whole);
            bytes.remove_prefix(whole * 64);
        }
        bytes.copy(reinterpret_cast<char*>(block_), bytes.size());
        held_ = bytes.size();
    }

    // The digest in lowercase hexadecimal, as sha256sum writes it; ends the hash.
    std::string hex() {
        // A 1 bit, zeros up to 56 bytes past a block edge, the length in bits.
        const std::uint64_t bits = length_ * 8;
        unsigned char padding[72] = {0x80};
        const std::size_t zeros = (held_ < 56 ? 56 : 120) - held_;
        for (std::size_t k = 0; k < 8; ++k) {
            padding[zeros + k] = static_cast<unsigned char>(bits >> (56 - 8 * k));
        }
        add({reinterpret_cast<const char*>(padding), zeros + 8});
        std::string text;
        for (const std::uint32_t word : state_) {
            for (int shift = 28; shift >= 0; shift -= 4) {
                text += "0123456789abcdef"[(word >> shift) & 0xF];
            }
        }
        return text;
    }

  private:
    Compress compress_;
    State state_ = kInitialState;
    unsigned char block_[64];
    std::size_t held_ = 0;
    std::uint64_t length_ = 0;
};

inline std::string hex(std::string_view bytes, Compress compress = compressions().back()) {
    Hasher hasher(compress);
    hasher.add(bytes);
    return hasher.hex();
}

// Whether every compression here gives the published digests (FIPS 180-2,
// appendix B; NIST's example values) and the same digest as the portable one
// for lengths around every block and padding edge, given in uneven pieces.
inline bool selfCheck() {
    struct Vector {
        std::string message;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    bool good = true;
    for (const Compress compress : compressions()) {
        for (const Vector& vector : vectors) {
            good = good && hex(vector.message, compress) == vector.digest;
        }
        std::string message;
        for (std::size_t length = 0; length < 300; ++length) {
            Hasher pieces(compress);
            for (std::size_t at = 0; at < message.size(); at += at % 7 + 1) {
                pieces.add(std::string_view(message).substr(at, at % 7 + 1));
            }
            good = good && pieces.hex() == hex(message, compressPortable);
            message += static_cast<char>(length * 131 % 256);
        }
    }
    return good;
}

}  // namespace sha256
