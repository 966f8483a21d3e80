#include "terms.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
#include <utility>

namespace terms {
namespace {

using kernels::kDigitsPerWord;

// The first width of a term, in digits: the small terms of most runs fit.
constexpr std::size_t kFirstWidth = 2 * kDigitsPerWord;

constexpr std::size_t wholeWords(std::size_t digitCount) {
    return (digitCount + kDigitsPerWord - 1) / kDigitsPerWord * kDigitsPerWord;
}

}  // namespace

Term::Term(std::string_view decimal) : length_(decimal.size()) {
    makeRoomFor(wholeWords(length_ + 1));
    decimal.copy(buffer_.get() + width_ - length_, length_);
}

// Called when the width falls short (and first with none): doubling keeps it
// a power of two times kFirstWidth, whole words.
void Term::makeRoomFor(std::size_t digitCount) {
    std::size_t width = std::max(width_, kFirstWidth);
    while (width < digitCount) {
        width *= 2;
    }
    std::unique_ptr<char[]> grown(new char[width + 1]);
    std::memset(grown.get(), '0', width - width_);
    std::copy_n(buffer_.get(), width_, grown.get() + (width - width_));
    grown[width] = ' ';
    buffer_ = std::move(grown);
    width_ = width;
}

Term sum(Term&& a, const Term& b, kernels::Adder addDigits) {
    assert(a.length_ <= b.length_);
    // The sum has at most one digit more than b, in whole words: b's padding
    // has room for them.
    const std::size_t used = wholeWords(b.length_ + 1);
    assert(b.width_ >= used);
    if (a.width_ < used) {
        a.makeRoomFor(used);
    }
    const std::span<char> digits(a.buffer_.get() + a.width_ - used, used);
    addDigits(digits, digits, {b.buffer_.get() + b.width_ - used, used});
    a.length_ = b.length_ + (a.buffer_[a.width_ - b.length_ - 1] != '0' ? 1 : 0);
    const std::size_t room = wholeWords(a.length_ + 1);  // the padding's promise to the next sum
    if (a.width_ < room) {
        a.makeRoomFor(room);
    }
    return std::move(a);
}

}  // namespace terms
