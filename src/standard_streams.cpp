#include "standard_streams.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <winerror.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace io {
namespace {

// The system's calls, and what counts as waiting rather than failing.
#ifdef _WIN32

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kError = 2;

// The C runtime's calls take an unsigned count and return an int.
constexpr std::size_t kLargestCall = INT_MAX;

long long systemRead(int descriptor, char* bytes, std::size_t count) {
    return _read(descriptor, bytes, static_cast<unsigned>(std::min(count, kLargestCall)));
}

long long systemWrite(int descriptor, const char* bytes, std::size_t count) {
    const int written =
        _write(descriptor, bytes, static_cast<unsigned>(std::min(count, kLargestCall)));
    // A pipe whose reader has gone fails a new write with ERROR_NO_DATA, which
    // the C runtime reports as "Invalid argument"; it is a broken pipe, as a
    // write that was waiting when the reader left is reported.
    if (written < 0 && errno == EINVAL && _doserrno == static_cast<unsigned long>(ERROR_NO_DATA)) {
        errno = EPIPE;
    }
    return written;
}

// Windows' descriptors are never non-blocking, and no signal interrupts them.
bool waitedFor(int, bool) {
    return false;
}

// Input is read in binary mode, so that the bytes the program did not use can
// be handed back by their count; a number reads the same, as the CR of a
// CR LF line end is white space to it.
void prepareInput(int descriptor) {
    _setmode(descriptor, _O_BINARY);
}

void handBack(int descriptor, std::size_t unread) {
    _lseeki64(descriptor, -static_cast<long long>(unread), SEEK_CUR);
}

#else

constexpr int kInput = STDIN_FILENO;
constexpr int kOutput = STDOUT_FILENO;
constexpr int kError = STDERR_FILENO;

constexpr std::size_t kLargestCall = SSIZE_MAX;

long long systemRead(int descriptor, char* bytes, std::size_t count) {
    return read(descriptor, bytes, std::min(count, kLargestCall));
}

long long systemWrite(int descriptor, const char* bytes, std::size_t count) {
    return write(descriptor, bytes, std::min(count, kLargestCall));
}

// After a call failed with errno: true when it is to be made again, once a
// signal interrupted it or the non-blocking descriptor became ready for
// `writing` (or reading); false when it really failed, errno then saying why.
bool waitedFor(int descriptor, bool writing) {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    pollfd ready = {descriptor, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    while (poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // Ready, or at an end or in error, which the next call reports.
    return true;
}

void prepareInput(int) {}

void handBack(int descriptor, std::size_t unread) {
    // Fails harmlessly where the input cannot seek, as a pipe or a terminal.
    lseek(descriptor, -static_cast<off_t>(unread), SEEK_CUR);
}

#endif

// Writes all of `bytes`, however many calls it takes; returns the bytes
// written, all of them unless a call failed, errno then saying why.
std::size_t writeAll(int descriptor, const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const long long written = systemWrite(descriptor, bytes + done, count - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && waitedFor(descriptor, true)) {
            continue;
        } else {
            if (written == 0) {
                errno = EIO;  // a sink that takes nothing would be asked forever
            }
            break;
        }
    }
    return done;
}

}  // namespace

// ---------------------------------------------------------------------------

std::streamsize DescriptorOutput::xsputn(const char* bytes, std::streamsize count) {
    if (error_ != 0) {
        return 0;
    }
    const auto wanted = static_cast<std::size_t>(count);
    std::size_t done = 0;
    while (done < wanted) {
        const std::size_t piece = std::min(wanted - done, writeLimit_);
        const std::size_t written = writeAll(descriptor_, bytes + done, piece);
        done += written;
        if (written == piece) {
            largestTaken_ = std::max(largestTaken_, piece);
            continue;
        }
        // A sink that refuses a write as too large takes the sizes it has
        // taken before; the rest goes in pieces of that size.
        if (errno == EMSGSIZE && written == 0 && largestTaken_ > 0 && piece > largestTaken_) {
            writeLimit_ = largestTaken_;
            continue;
        }
        error_ = errno;
        break;
    }
    return static_cast<std::streamsize>(done);
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return error_ == 0 ? traits_type::not_eof(ch) : traits_type::eof();
    }
    const char byte = traits_type::to_char_type(ch);
    return xsputn(&byte, 1) == 1 ? ch : traits_type::eof();
}

int DescriptorOutput::sync() {
    return error_ == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------

DescriptorInput::~DescriptorInput() {
    if (gptr() < egptr()) {
        handBack(descriptor_, static_cast<std::size_t>(egptr() - gptr()));
    }
}

DescriptorInput::int_type DescriptorInput::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    while (!ended_) {
        const long long got = systemRead(descriptor_, buffer_, kBufferSize);
        if (got > 0) {
            setg(buffer_, buffer_, buffer_ + got);
            return traits_type::to_int_type(*gptr());
        }
        if (got < 0 && waitedFor(descriptor_, false)) {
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
    prepareInput(kInput);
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
    writeAll(kError, line, length);
    return 1;
}

}  // namespace io
