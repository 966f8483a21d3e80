#include "standard_streams.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

#include "system.hpp"

namespace io {
namespace {

// Writes all of `bytes`; returns how many went out, fewer when errno says why.
std::size_t writeAll(int descriptor, const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const long long written = sys::write(descriptor, bytes + done, count - done);
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;  // a sink that takes nothing would be asked forever
            }
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    return done;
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
    writeHeld();
    return error_ == 0 ? 0 : -1;
}

bool DescriptorOutput::append(std::string_view bytes) {
    while (!bytes.empty() && error_ == 0) {
        const std::size_t taken = std::min(bytes.size(), room_ - held_);
        std::memcpy(block_ + held_, bytes.data(), taken);
        held_ += taken;
        bytes.remove_prefix(taken);
        if (held_ == room_) {
            writeHeld();
            room_ = blockSize_;
            if (smallWritten_ < kLargeBlockAfter &&
                (smallWritten_ += kSmallBlock) == kLargeBlockAfter) {
                takeLargeBlock();
            }
        }
    }
    return error_ == 0;
}

void DescriptorOutput::writeHeld() {
    if (error_ == 0 && writeAll(descriptor_, block_, held_) < held_) {
        error_ = errno;
    }
    held_ = 0;
}

// Called between blocks, once.
void DescriptorOutput::takeLargeBlock() {
    const std::size_t size = blockSizeFor(descriptor_);
    if (size == kSmallBlock) {
        sys::growPipe(descriptor_, kPipeCapacity);  // where it cannot grow, nothing changes
        return;
    }
    largeBlock_.reset(new (std::nothrow) char[size]);
    if (largeBlock_) {
        block_ = largeBlock_.get();
        blockSize_ = size;
        room_ = size;
        // Into a file, every later write starts at a multiple of the block
        // size, as the system makes the pages of such a write fewer and
        // larger (bench/README.md, "The block size").
        if (const long long offset = sys::offsetOf(descriptor_); offset > 0) {
            room_ -= static_cast<std::size_t>(offset % static_cast<long long>(size));
        }
    }
}

// ---------------------------------------------------------------------------

void DescriptorInput::handBack() {
    if (gptr() < egptr() && offsetAfterRead_ >= 0 &&
        sys::offsetOf(descriptor_) == offsetAfterRead_) {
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
    if (output_.error() != 0 || closeError != 0) {
        return reportFailure("write error", output_.error() != 0 ? output_.error() : closeError);
    }
    return failure.empty() ? 0 : reportFailure(failure, error);
}

StandardStreams::~StandardStreams() {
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
    writeAll(sys::kError, line, length);
    return 1;
}

}  // namespace io
