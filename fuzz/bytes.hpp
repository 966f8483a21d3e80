// What the fuzzers make of libFuzzer's bytes: choices, lengths and digits,
// with digits in runs of 9s and 0s most of the time, because carries ripple
// through those and random digits stop them within a few places. And how a
// fuzzer reports a finding.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

// The input, read a byte at a time; past its end, every byte is 0.
class Bytes {
  public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t next() {
        return at_ < size_ ? data_[at_++] : 0;
    }
    bool empty() const {
        return at_ >= size_;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Fills `digits` from its least significant end, where carries start, in runs
// the bytes describe; a byte's top three bits say what the run is, the other
// five its length. `other`, the same length or empty, is the number the
// digits will be added to, for runs that make digit sums of exactly 9, which
// pass a carry on. Places left when the bytes run out stay as they were.
inline void fillDigits(Bytes& bytes, std::span<char> digits, std::string_view other = {}) {
    const auto otherDigit = [&](std::size_t at) { return other.empty() ? '0' : other[at]; };
    std::size_t end = digits.size();
    while (end > 0 && !bytes.empty()) {
        const std::uint8_t run = bytes.next();
        const std::size_t count = (run & 31u) + 1;
        const unsigned kind = run >> 5;
        // Kinds 2, 3 and 7 are eight times as long: a word's worth per step.
        const std::size_t length = kind == 2 || kind == 3 || kind == 7 ? 8 * count : count;
        const char single = static_cast<char>('0' + (kind == 5 ? bytes.next() % 10 : 0));
        for (std::size_t k = 0; k < length && end > 0; ++k) {
            --end;
            switch (kind) {
                case 0:
                case 2:
                    digits[end] = '9';
                    break;
                case 1:
                case 3:
                    digits[end] = '0';
                    break;
                case 4:
                    digits[end] = static_cast<char>('0' + bytes.next() % 10);
                    break;
                case 5:
                    digits[end] = single;
                    break;
                default:  // 6 and 7: the digit that makes 9 with the other number's
                    digits[end] = static_cast<char>('9' - (otherDigit(end) - '0'));
                    break;
            }
        }
    }
}

// A finding: says what and the operands in words, then stops the run, so that
// libFuzzer writes the input that caused it to a file and prints it.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "\n==== MISMATCH: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
