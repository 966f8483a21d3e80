// The terms of the series as decimal digits, and their sum.

#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "kernels.hpp"

namespace terms {

// A term's digits, right-aligned in a buffer padded with '0' for sums to grow
// into and followed by the space that ends it on output, so that it is written
// as bytes already there. The padding always has room for one more digit in
// whole words, and doubles to grow: with the terms, never with their count.
class Term {
  public:
    explicit Term(std::string_view decimal);  // one digit or more, no leading zeros

    // The digits and the space after them.
    std::string_view withSpace() const {
        return {buffer_.get() + width_ - length_, length_ + 1};
    }

    // a + b, formed in a's buffer; a has no more digits than b.
    friend Term sum(Term&& a, const Term& b, kernels::Adder addDigits);

  private:
    void makeRoomFor(std::size_t digitCount);

    std::unique_ptr<char[]> buffer_;  // width_ digit positions, then the space
    std::size_t width_ = 0, length_;
};

Term sum(Term&& a, const Term& b, kernels::Adder addDigits);

}  // namespace terms
