// The terms of the series as decimal digits, and their sum.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kernels.hpp"

namespace terms {

// A term's digits, right-aligned in a buffer padded with '0' for sums to grow
// into and followed by the space that ends it on output, so that it is written
// as bytes already there. The padding always has room for two more digits in
// whole words, so that a term needs no new buffer to be added to the next one,
// which has at most one digit more; it doubles to grow: with the terms, never
// with their count.
class Term {
  public:
    Term() = default;                         // no digits and no buffer yet: room for a sum to come
    explicit Term(std::string_view decimal);  // one digit or more, no leading zeros

    // The digits and the space after them.
    std::string_view withSpace() const {
        return {buffer_.get() + width_ - length_, length_ + 1};
    }

    // Makes this term a + b, where b has a's digits or one more, in this
    // term's buffer, which may be a's own; else a and b stay as they are, as
    // they may still be going out.
    void formSum(const Term& a, const Term& b, kernels::Adder addDigits);

  private:
    void makeRoomFor(std::size_t digitCount);

    std::unique_ptr<char[]> buffer_;  // width_ digit positions, then the space
    std::size_t width_ = 0, length_ = 0;
};

// The series from 0 and 1: the current term a, the next b, and the terms
// before them that output may still be writing from where they are, each in a
// buffer of its own. Their sum c takes a's buffer once output is done with a,
// as then it holds no other; else the oldest one it is done with, or a new
// one.
class Series {
  public:
    explicit Series(kernels::Adder addDigits);

    // a, the term the current step writes, and the space after it.
    std::string_view a() const {
        return a_.withSpace();
    }

    // One step on: c = a + b, then a = b and b = c, given how many of the
    // terms so far, from the first, output is done with.
    void advance(std::uint64_t termsDone);

  private:
    // Whether there is a term before a, and output is done with the oldest.
    bool oldestIsDone(std::uint64_t termsDone) const;
    void letGo(std::uint64_t termsDone);
    void dropOldest();

    kernels::Adder addDigits_;
    Term a_;                   // the current term
    Term b_;                   // the next
    std::vector<Term> older_;  // from older_[oldestAt_], the terms before a, oldest first
    std::size_t oldestAt_ = 0;
    std::uint64_t index_ = 0;       // a's in the series
    std::uint64_t doneBefore_ = 0;  // termsDone when it last changed
};

}  // namespace terms
