// The tests' and the fuzzers' own arithmetic, written apart from the
// program's: numbers as limbs of nine decimal digits in 32-bit integers, least
// significant first, added as at school. It shares no code and no
// representation with the kernels, so that a fault common to all of them
// still shows.

#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace model {

using Limbs = std::vector<std::uint32_t>;

inline constexpr std::uint32_t kBase = 1'000'000'000;
inline constexpr std::size_t kLimbDigits = 9;

// The number that `digits` (ASCII, most significant first) writes.
inline Limbs fromDecimal(std::string_view digits) {
    Limbs limbs;
    for (std::size_t end = digits.size(); end > 0;) {
        const std::size_t begin = end > kLimbDigits ? end - kLimbDigits : 0;
        std::uint32_t limb = 0;
        for (std::size_t k = begin; k < end; ++k) {
            limb = limb * 10 + static_cast<std::uint32_t>(digits[k] - '0');
        }
        limbs.push_back(limb);
        end = begin;
    }
    return limbs;
}

// x + y, made in x's own limbs.
inline Limbs add(Limbs x, const Limbs& y) {
    x.resize(std::max(x.size(), y.size()), 0);
    std::uint32_t carry = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        // below 2 * kBase, within 32 bits
        const std::uint32_t limb = x[k] + (k < y.size() ? y[k] : 0) + carry;
        carry = limb >= kBase ? 1 : 0;
        x[k] = limb - carry * kBase;
    }
    if (carry != 0) {
        x.push_back(carry);
    }
    return x;
}

// The nine digits of a limb, most significant first, at `at`: the first
// alone, then two at a time from a table of the hundred pairs, which halves
// the divisions for the long runs' gigabyte of digits.
inline void putLimb(std::uint32_t limb, char* at) {
    static constexpr std::array<char, 200> kPairs = [] {
        std::array<char, 200> pairs{};
        for (std::size_t k = 0; k < 100; ++k) {
            pairs[2 * k] = static_cast<char>('0' + k / 10);
            pairs[2 * k + 1] = static_cast<char>('0' + k % 10);
        }
        return pairs;
    }();
    at[0] = static_cast<char>('0' + limb / 100'000'000);
    std::uint32_t rest = limb % 100'000'000;
    for (std::size_t pair = 4; pair-- > 0; rest /= 100) {
        std::memcpy(at + 1 + 2 * pair, &kPairs[2 * (rest % 100)], 2);
    }
}

// Appends the number in decimal, with no leading zero (but "0" for zero).
inline void appendDecimal(const Limbs& limbs, std::string& text) {
    std::size_t top = limbs.size();
    while (top > 1 && limbs[top - 1] == 0) {
        --top;
    }
    if (top == 0) {
        text += '0';
        return;
    }
    char first[kLimbDigits];
    putLimb(limbs[top - 1], first);
    const std::size_t zeros =
        std::min(std::string_view(first, kLimbDigits).find_first_not_of('0'), kLimbDigits - 1);
    text.append(first + zeros, kLimbDigits - zeros);
    std::size_t at = text.size();
    text.resize(at + kLimbDigits * (top - 1));
    for (std::size_t k = top - 1; k-- > 0; at += kLimbDigits) {
        putLimb(limbs[k], &text[at]);
    }
}

// The number in decimal, with '0's in front to make `width` digits where it
// has fewer, and no leading zero otherwise (but "0" for zero).
inline std::string toDecimal(const Limbs& limbs, std::size_t width = 1) {
    std::string digits;
    appendDecimal(limbs, digits);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

// How many decimal digits a number with no zero limb on top has, without
// writing them.
inline std::size_t digitCount(const Limbs& limbs) {
    std::size_t count = kLimbDigits * (limbs.size() - 1) + 1;
    for (std::uint32_t top = limbs.back(); top >= 10; top /= 10) {
        ++count;
    }
    return count;
}

}  // namespace model
