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
    makeRoomFor(wholeWords(length_ + 2));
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

void Term::formSum(const Term& a, const Term& b, kernels::Adder addDigits) {
    assert(a.length_ <= b.length_ && b.length_ <= a.length_ + 1);
    // The sum has at most one digit more than b, in whole words: the padding
    // of both has room for them. The padding's promise for the sum is made
    // first, so that running out of memory leaves every term as it was.
    const std::size_t used = wholeWords(b.length_ + 1);
    assert(a.width_ >= used && b.width_ >= used);
    if (const std::size_t room = wholeWords(b.length_ + 3); width_ < room) {
        makeRoomFor(room);
    }
    // A longer number held here before keeps the padding above the sum '0'.
    if (length_ > used) {
        std::memset(buffer_.get() + width_ - length_, '0', length_ - used);
    }
    const auto digits = [used](const Term& term) {
        return std::span<const char>(term.buffer_.get() + term.width_ - used, used);
    };
    addDigits({buffer_.get() + width_ - used, used}, digits(a), digits(b));
    length_ = b.length_ + (buffer_[width_ - b.length_ - 1] != '0' ? 1 : 0);
}

Series::Series(kernels::Adder addDigits) : addDigits_(addDigits), a_("0"), b_("1") {}

void Series::advance(std::uint64_t termsDone) {
    if (termsDone > index_) {
        // Output holds no term: c is formed in a's buffer.
        letGo(termsDone);
        a_.formSum(a_, b_, addDigits_);
        std::swap(a_, b_);
    } else {
        // Terms output was done with before it last let go of more, and that
        // are still here, were never needed to hold a sum: their buffers go,
        // so that those kept follow how many terms output holds at once.
        if (termsDone != doneBefore_) {
            letGo(doneBefore_);
            doneBefore_ = termsDone;
        }
        Term c;
        if (oldestIsDone(termsDone)) {
            c = std::move(older_[oldestAt_]);
            dropOldest();
        }
        c.formSum(a_, b_, addDigits_);
        older_.push_back(std::move(a_));
        a_ = std::move(b_);
        b_ = std::move(c);
    }
    ++index_;
}

bool Series::oldestIsDone(std::uint64_t termsDone) const {
    return oldestAt_ < older_.size() && index_ - (older_.size() - oldestAt_) < termsDone;
}

// Drops the terms before a that output is done with.
void Series::letGo(std::uint64_t termsDone) {
    while (oldestIsDone(termsDone)) {
        dropOldest();
    }
}

// The terms dropped leave the front of the vector once they are half of it,
// so that each term is moved once on average; once all are, its memory goes.
void Series::dropOldest() {
    older_[oldestAt_++] = Term();
    if (oldestAt_ == older_.size()) {
        std::vector<Term>().swap(older_);
        oldestAt_ = 0;
    } else if (2 * oldestAt_ >= older_.size()) {
        older_.erase(older_.begin(), older_.begin() + static_cast<std::ptrdiff_t>(oldestAt_));
        oldestAt_ = 0;
    }
}

}  // namespace terms
