#include "standard_streams.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min, not the macro
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace io {
namespace {

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kError = 2;

// The system's calls, and what counts as waiting rather than failing.
#ifdef _WIN32

// Output is binary, so that a block goes out in one call (text mode copies it
// in pieces of a few KiB to add CRs), and the program writes the CRs itself.
constexpr std::string_view kLineEnd = "\r\n";

// The C runtime's calls take an unsigned count and return an int.
constexpr std::size_t kLargestCall = INT_MAX;

long long systemRead(int descriptor, char* bytes, std::size_t count) {
    return _read(descriptor, bytes, static_cast<unsigned>(std::min(count, kLargestCall)));
}

long long systemWrite(int descriptor, const char* bytes, std::size_t count) {
    const int written =
        _write(descriptor, bytes, static_cast<unsigned>(std::min(count, kLargestCall)));
    // A pipe whose reader has gone fails with either error, which the C
    // runtime reports as "Invalid argument": it is a broken pipe.
    if (written < 0 && errno == EINVAL &&
        (_doserrno == static_cast<unsigned long>(ERROR_NO_DATA) ||
         _doserrno == static_cast<unsigned long>(ERROR_PIPE_NOT_CONNECTED))) {
        errno = EPIPE;
    }
    return written;
}

// Windows' descriptors are never non-blocking, and no signal interrupts them.
bool readyToRetry(int, bool) {
    return false;
}

bool isPipeOrSocket(int descriptor) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_PIPE;
}

// Binary input, so that unread bytes go back by their count; to a number, the
// CR of a CR LF is white space.
void prepareDescriptors() {
    _setmode(kInput, _O_BINARY);
    _setmode(kOutput, _O_BINARY);
}

// The new offset, or -1 where the input cannot seek: the C runtime's seek is
// defined only on files.
long long seek(int descriptor, long long offset, int whence) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return GetFileType(handle) == FILE_TYPE_DISK ? _lseeki64(descriptor, offset, whence) : -1;
}

#else

constexpr std::string_view kLineEnd = "\n";

constexpr std::size_t kLargestCall = SSIZE_MAX;

long long systemRead(int descriptor, char* bytes, std::size_t count) {
    return read(descriptor, bytes, std::min(count, kLargestCall));
}

long long systemWrite(int descriptor, const char* bytes, std::size_t count) {
    return write(descriptor, bytes, std::min(count, kLargestCall));
}

// After a failed call: true when it is to be made again (interrupted, or a
// non-blocking descriptor waited for until ready), false when errno says why
// it failed.
bool readyToRetry(int descriptor, bool writing) {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    // A blocking descriptor ran out of the time its owner gave it: an error.
    const int error = errno;
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0) {
        errno = error;
        return false;
    }
    // Waited on with its flags left alone, as other processes share them.
    pollfd ready = {descriptor, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    while (poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // Ready, or at an end or in error, which the next call reports.
    return true;
}

bool isPipeOrSocket(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

void prepareDescriptors() {}

// The new offset, or -1 where the input cannot seek, as a pipe or a terminal.
long long seek(int descriptor, long long offset, int whence) {
    return lseek(descriptor, static_cast<off_t>(offset), whence);
}

#endif

// Writes all of `bytes`, at most `limit` a call; returns how many went out,
// fewer when errno says why. A datagram socket refuses a write over its
// largest datagram, so the limit halves until one goes, and stays so.
std::size_t writeAll(int descriptor, const char* bytes, std::size_t count, std::size_t& limit) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t piece = std::min(count - done, limit);
        const long long written = systemWrite(descriptor, bytes + done, piece);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && readyToRetry(descriptor, true)) {
            continue;
        } else if (written < 0 && errno == EMSGSIZE && piece > 1) {
            limit = piece / 2;
        } else {
            if (written == 0) {
                errno = EIO;  // a sink that takes nothing would be asked forever
            }
            break;
        }
    }
    return done;
}

// The one large block, held by one output at a time, so that the new-handler
// knows whose block to release, and the handler it replaced.
struct LargeBlock {
    DescriptorOutput* holder = nullptr;
    std::unique_ptr<char[]> bytes;
    std::new_handler handlerBefore = nullptr;
};
LargeBlock largeBlock;

}  // namespace

std::size_t blockSizeFor(int descriptor) {
    return isPipeOrSocket(descriptor) ? kSmallBlock : kLargeBlock;
}

// ---------------------------------------------------------------------------

// cppcheck-suppress uninitMemberVar ; the small block is left uninitialised, as its header says
DescriptorOutput::DescriptorOutput(int descriptor)
    : descriptor_(descriptor), largeBlockDue_(blockSizeFor(descriptor) == kLargeBlock) {}

DescriptorOutput::~DescriptorOutput() {
    if (largeBlock.holder == this) {
        std::set_new_handler(largeBlock.handlerBefore);
        largeBlock = {};
    }
}

std::streamsize DescriptorOutput::xsputn(const char* bytes, std::streamsize count) {
    std::string_view rest(bytes, static_cast<std::size_t>(count));
    // cppcheck-suppress knownConditionTrueFalse ; it is true on Windows, whose line end is CR LF
    if constexpr (kLineEnd != "\n") {
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
             rest.remove_prefix(end + 1)) {
            if (!append(rest.substr(0, end)) || !append(kLineEnd)) {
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
        const std::size_t taken = std::min(bytes.size(), blockSize_ - held_);
        std::memcpy(block_ + held_, bytes.data(), taken);
        held_ += taken;
        bytes.remove_prefix(taken);
        if (held_ == blockSize_) {
            writeHeld();
            if (largeBlockDue_ && (smallWritten_ += kSmallBlock) >= kLargeBlockAfter) {
                takeLargeBlock();
            }
        }
    }
    return error_ == 0;
}

void DescriptorOutput::writeHeld() {
    if (error_ == 0 && writeAll(descriptor_, block_, held_, writeLimit_) < held_) {
        error_ = errno;
    }
    held_ = 0;
}

// Called between blocks; held already or short of memory, it stays small.
void DescriptorOutput::takeLargeBlock() {
    largeBlockDue_ = false;
    if (largeBlock.holder != nullptr) {
        return;
    }
    largeBlock.bytes.reset(new (std::nothrow) char[kLargeBlock]);
    if (largeBlock.bytes) {
        largeBlock.holder = this;
        block_ = largeBlock.bytes.get();
        blockSize_ = kLargeBlock;
        // The handler writes from inside a failed allocation, so nothing on
        // the write path allocates: it would fail as the one it serves did.
        largeBlock.handlerBefore = std::set_new_handler(&releaseLargeBlock);
    }
}

// When an allocation fails: the large block's bytes go out and its memory
// back for the retry, which the earlier handler answers should it fail too.
void DescriptorOutput::releaseLargeBlock() {
    DescriptorOutput& output = *largeBlock.holder;
    std::set_new_handler(largeBlock.handlerBefore);
    output.writeHeld();
    output.block_ = output.smallBlock_;
    output.blockSize_ = kSmallBlock;
    largeBlock = {};
}

// ---------------------------------------------------------------------------

DescriptorInput::~DescriptorInput() {
    if (gptr() < egptr() && readTo_ >= 0 && seek(descriptor_, 0, SEEK_CUR) == readTo_) {
        seek(descriptor_, readTo_ - (egptr() - gptr()), SEEK_SET);
    }
}

DescriptorInput::int_type DescriptorInput::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    while (!ended_) {
        const long long got = systemRead(descriptor_, buffer_, kBufferSize);
        if (got > 0) {
            readTo_ = seek(descriptor_, 0, SEEK_CUR);
            setg(buffer_, buffer_, buffer_ + got);
            return traits_type::to_int_type(*gptr());
        }
        if (got < 0 && readyToRetry(descriptor_, false)) {
            continue;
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
    : input_(kInput),
      output_(kOutput),
      previousInput_(std::cin.rdbuf(&input_)),
      previousOutput_(std::cout.rdbuf(&output_)) {
    prepareDescriptors();
}

StandardStreams::~StandardStreams() {
    std::cin.rdbuf(previousInput_);
    std::cout.rdbuf(previousOutput_);
}

int failure(std::string_view what, int error) {
    // Made in place, with nothing to allocate: memory may be what ran out.
    char line[256];
    std::size_t length = 0;
    const auto add = [&](std::string_view text) {
        const std::size_t taken = std::min(text.size(), sizeof line - 1 - length);
        std::memcpy(line + length, text.data(), taken);
        length += taken;
    };
    add("fibonacci: ");
    add(what);
    if (error != 0) {
        add(": ");
        add(std::strerror(error));
    }
    line[length++] = '\n';  // room for it was kept
    std::size_t limit = length;
    writeAll(kError, line, length, limit);
    return 1;
}

}  // namespace io
