// The tests' and the fuzzers' own arithmetic, written apart from the
// program's: numbers as limbs of nine decimal digits in 32-bit integers, least
// significant first, added as at school. It shares no code and no
// representation with the kernels, so that a fault common to all of them
// still shows.

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// The number in decimal, with '0's in front to make `width` digits where it
// has fewer, and no leading zero otherwise (but "0" for zero).
inline std::string toDecimal(const Limbs& limbs, std::size_t width = 1) {
    std::string digits;
    for (const std::uint32_t limb : limbs) {
        std::uint32_t rest = limb;
        for (std::size_t k = 0; k < kLimbDigits; ++k) {
            digits.push_back(static_cast<char>('0' + rest % 10));
            rest /= 10;
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    if (digits.empty()) {
        digits.push_back('0');
    }
    if (digits.size() < width) {
        digits.append(width - digits.size(), '0');
    }
    return {digits.rbegin(), digits.rend()};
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
