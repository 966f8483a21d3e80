#include "standard_streams.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <span>

#include "system.hpp"

namespace io {
namespace {

// Writes all of `pieces`, in as many calls as the system takes, emptying
// each as it goes out; returns whether all went out, else errno says why.
bool writeAll(int descriptor, std::span<std::string_view> pieces) {
    while (!pieces.empty()) {
        const long long written = sys::write(descriptor, pieces);
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;  // a sink that takes nothing would be asked forever
            }
            return false;
        }
        for (auto left = static_cast<std::size_t>(written); left > 0;) {
            const std::size_t taken = std::min(left, pieces.front().size());
            pieces.front().remove_prefix(taken);
            left -= taken;
            if (pieces.front().empty()) {
                pieces = pieces.subspan(1);
            }
        }
    }
    return true;
}

}  // namespace

std::size_t blockSizeFor(int descriptor) {
    const sys::Kind kind = sys::kindOf(descriptor);
    return kind == sys::Kind::stream ? kSmallBlock
           : kind == sys::Kind::file ? kFileBlock
                                     : kLargeBlock;
}

// ---------------------------------------------------------------------------

std::streamsize DescriptorOutput::xsputn(const char* bytes, std::streamsize count) {
    std::string_view rest(bytes, static_cast<std::size_t>(count));
    // Where a line ends in CR LF, "a\nb" is appended as "a", "\r\n", "b"; elsewhere the text goes
    // in whole, without a search.
    if (sys::kLineEnd != "\n") {
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
             rest.remove_prefix(end + 1)) {
            if (!append(rest.substr(0, end)) || !append(sys::kLineEnd)) {
                return 0;
            }
        }
    }
    return append(rest) ? count : 0;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return error_ == 0 ? traits_type::not_eof(ch) : traits_type::eof();
    }
    const char byte = traits_type::to_char_type(ch);
    return xsputn(&byte, 1) == 1 ? ch : traits_type::eof();
}

int DescriptorOutput::sync() {
    writeHeld(heldBytes_);
    return error_ == 0 ? 0 : -1;
}

bool DescriptorOutput::putInPlace(std::string_view bytes) {
    ++inPlacePut_;
    if (heldInPlace_ == 0 && bytes.size() < kInPlaceFrom) {
        return append(bytes);
    }
    if (!bytes.empty() && error_ == 0) {
        ++heldInPlace_;
        hold(bytes, false);
    }
    return error_ == 0;
}

bool DescriptorOutput::append(std::string_view bytes) {
    while (!bytes.empty() && error_ == 0) {
        if (copied_ == sizeof copies_ || heldCount_ == kMostHeld) {
            writeHeld(heldBytes_);  // a short block, which frees the buffer and the pieces
            continue;
        }
        const std::size_t taken =
            std::min({bytes.size(), sizeof copies_ - copied_, room_ - heldBytes_});
        std::memcpy(copies_ + copied_, bytes.data(), taken);
        copied_ += taken;
        hold({copies_ + copied_ - taken, taken}, true);
        bytes.remove_prefix(taken);
    }
    return error_ == 0;
}

// Holds a piece, a copy at the end of the run of copies before it, and
// writes every whole block held.
void DescriptorOutput::hold(std::string_view piece, bool copy) {
    std::string_view* last = heldCount_ > 0 ? &held_[heldCount_ - 1] : nullptr;
    if (copy && last != nullptr && last->data() + last->size() == piece.data()) {
        *last = {last->data(), last->size() + piece.size()};
    } else {
        if (heldCount_ == kMostHeld) {
            writeHeld(heldBytes_);  // a short block; append has made room before a copy
        }
        held_[heldCount_++] = piece;
    }
    heldBytes_ += piece.size();
    while (heldBytes_ >= room_ && error_ == 0) {
        writeHeld(room_);
        room_ = blockSize_;
        if (smallWritten_ < kLargeBlockAfter &&
            (smallWritten_ += kSmallBlock) == kLargeBlockAfter) {
            startLargeBlocks();
        }
    }
}

// Writes the first `count` bytes held, the last piece among them cut to fit,
// and lets go of them: what was put in place is done once its last byte is,
// and the copies' buffer is free once none is held. After a failure, lets go
// of all held, as none of it will go out.
void DescriptorOutput::writeHeld(std::size_t count) {
    assert(count <= heldBytes_);
    const auto isCopy = [this](std::string_view piece) {
        return !std::less<>()(piece.data(), copies_) &&
               std::less<>()(piece.data(), copies_ + sizeof copies_);
    };
    std::size_t whole = 0;  // pieces that go out whole
    std::size_t before = 0;
    std::size_t inPlace = 0;
    for (; whole < heldCount_ && before + held_[whole].size() <= count; ++whole) {
        before += held_[whole].size();
        inPlace += isCopy(held_[whole]) ? 0u : 1u;
    }
    const std::size_t cut = count - before;  // of the next piece, whose rest stays held
    std::string_view rest;
    if (cut > 0) {
        rest = held_[whole].substr(cut);
        held_[whole].remove_suffix(rest.size());
    }
    if (!writeAll(descriptor_, {held_, whole + (cut > 0 ? 1 : 0)})) {
        error_ = errno;
        heldCount_ = heldBytes_ = heldInPlace_ = copied_ = 0;
        return;
    }
    if (cut > 0) {
        held_[whole] = rest;
    }
    std::copy(held_ + whole, held_ + heldCount_, held_);
    heldCount_ -= whole;
    heldBytes_ -= count;
    heldInPlace_ -= inPlace;
    if (heldCount_ == heldInPlace_) {
        copied_ = 0;
    }
}

// Called between blocks, once.
void DescriptorOutput::startLargeBlocks() {
    const std::size_t size = blockSizeFor(descriptor_);
    if (size == kSmallBlock) {
        sys::growPipe(descriptor_, kPipeCapacity);  // where it cannot grow, nothing changes
        return;
    }
    blockSize_ = size;
    room_ = size;
    // Into a file, every later write starts at a multiple of the block size,
    // as the system makes the pages of such a write fewer and larger
    // (bench/README.md, "The block size").
    if (const long long offset = sys::offsetOf(descriptor_); offset > 0) {
        room_ -= static_cast<std::size_t>(offset % static_cast<long long>(size));
    }
}

// ---------------------------------------------------------------------------

void DescriptorInput::handBack() {
    if (gptr() < egptr() && offsetAfterRead_ >= 0 &&
        sys::offsetOf(descriptor_) == offsetAfterRead_) {
        // If "10\nabc" was read from offset 0 and the number taken, the offset is 6 with 4 bytes
        // unread, so it goes back to 2, the line end.
        const long long unread = offsetAfterRead_ - (egptr() - gptr());
        if (sys::setOffset(descriptor_, unread)) {
            offsetAfterRead_ = unread;
            setg(buffer_, buffer_, buffer_);
        }
    }
}

DescriptorInput::int_type DescriptorInput::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (!ended_) {
        const long long got = sys::read(descriptor_, buffer_, kBufferSize);
        if (got > 0) {
            offsetAfterRead_ = sys::offsetOf(descriptor_);
            setg(buffer_, buffer_, buffer_ + got);
            return traits_type::to_int_type(*gptr());
        }
        if (got < 0) {
            error_ = errno;
        }
        ended_ = true;
    }
    return traits_type::eof();
}

// ---------------------------------------------------------------------------

StandardStreams::StandardStreams()
    : input_(sys::kInput),
      output_(sys::kOutput),
      previousInput_(std::cin.rdbuf(&input_)),
      previousOutput_(std::cout.rdbuf(&output_)) {
    sys::setBinaryInput();
}

// Unread bytes go back to an input that can seek, for the next reader of the
// same open file, and only while its offset is where the last read left it.
// Only a file can share that offset, standard error too, whose line would land
// on the bytes handed back: where neither output is one they go back now, so
// that a signal ending the run later loses none; else at the end, if output
// through the same open file has not moved the offset past what it wrote.
void StandardStreams::handBackUnreadInput() {
    if (sys::kindOf(sys::kOutput) != sys::Kind::file &&
        sys::kindOf(sys::kError) != sys::Kind::file) {
        input_.handBack();
    }
}

int StandardStreams::finish(std::string_view failure, int error) {
    std::cout.flush();
    const int closeError = sys::close(sys::kOutput);
    // A failed write outranks both the close's error and the caller's `failure`, which is then not
    // reported.
    if (output_.error() != 0 || closeError != 0) {
        return reportFailure("write error", output_.error() != 0 ? output_.error() : closeError);
    }
    return failure.empty() ? 0 : reportFailure(failure, error);
}

StandardStreams::~StandardStreams() {
    // The streams outlive this object, so they must let go of its buffers before those are
    // destroyed.
    std::cin.rdbuf(previousInput_);
    std::cout.rdbuf(previousOutput_);
}

int reportFailure(std::string_view what, int error) {
    // Made in place, with nothing to allocate: memory may be what ran out.
    char line[256];
    std::size_t length = 0;
    const auto add = [&](std::string_view text) {
        const std::size_t taken =
            std::min(text.size(), sizeof line - sys::kLineEnd.size() - length);
        std::memcpy(line + length, text.data(), taken);
        length += taken;
    };
    add("fibonacci: ");
    add(what);
    if (error != 0) {
        add(": ");
        add(std::strerror(error));
    }
    std::memcpy(line + length, sys::kLineEnd.data(), sys::kLineEnd.size());  // room for it was kept
    length += sys::kLineEnd.size();
    std::string_view whole(line, length);
    writeAll(sys::kError, {&whole, 1});
    return 1;
}

}  // namespace io
