#include "standard_streams.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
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
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<linux/kcmp.h>)
#include <linux/kcmp.h>
#include <sys/syscall.h>
#endif
#endif

namespace io {
namespace {

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kError = 2;

// The system's calls, and what counts as waiting rather than failing.
#ifdef _WIN32

// The program writes its own CRs: its writes go to WriteFile, past the C
// runtime's text mode.
constexpr std::string_view kLineEnd = "\r\n";

// The C runtime's read takes an unsigned count and returns an int; WriteFile's
// count holds as much.
constexpr std::size_t kLargestCall = INT_MAX;

long long systemRead(int descriptor, char* bytes, std::size_t count) {
    return _read(descriptor, bytes, static_cast<unsigned>(std::min(count, kLargestCall)));
}

// The errno for WriteFile's error, as the C runtime's own mapping cannot be
// relied on: its write says "Invalid argument" for a full disk that took part
// of a write, and for a pipe whose reader has gone.
int writeErrno(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NO_DATA:             // the reader had gone before the write
        case ERROR_BROKEN_PIPE:         // it went while the write waited for room
        case ERROR_PIPE_NOT_CONNECTED:  // Wine's word for a host pipe's reader gone
            return EPIPE;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        default:
            return EIO;
    }
}

long long systemWrite(int descriptor, const char* bytes, std::size_t count) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    // No handle at all, which the C runtime gives as -1 (also the process's
    // own pseudo-handle) or -2 when the program started without one.
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        reinterpret_cast<std::intptr_t>(handle) == -2) {
        errno = EBADF;
        return -1;
    }
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(std::min(count, kLargestCall)), &written,
                   nullptr)) {
        errno = writeErrno(GetLastError());
        return -1;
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
}

// The new offset, or -1 where the input cannot seek: the C runtime's seek is
// defined only on files.
long long seek(int descriptor, long long offset, int whence) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return GetFileType(handle) == FILE_TYPE_DISK ? _lseeki64(descriptor, offset, whence) : -1;
}

// Whether writes through `output` may move the offset that `input` reads at.
// Windows has no call that says whether two handles share one file object, so
// the same file, by its volume and index, is taken for the same open file.
bool mayShareOffset(int input, int output) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(output));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION inputFile;
    BY_HANDLE_FILE_INFORMATION outputFile;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(input)), &inputFile) ||
        !GetFileInformationByHandle(handle, &outputFile)) {
        return true;
    }
    return inputFile.dwVolumeSerialNumber == outputFile.dwVolumeSerialNumber &&
           inputFile.nFileIndexHigh == outputFile.nFileIndexHigh &&
           inputFile.nFileIndexLow == outputFile.nFileIndexLow;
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

// Whether writes through `output` may move the offset that `input` reads at,
// that is, whether the two are one open file. kcmp says so exactly where
// Linux offers it; where it is missing or refused (a seccomp filter, an
// emulator), the same file is taken for the same open file.
bool mayShareOffset(int input, int output) {
#if __has_include(<linux/kcmp.h>) && defined(SYS_kcmp)
    const pid_t self = getpid();
    const long order = syscall(SYS_kcmp, self, self, KCMP_FILE, static_cast<unsigned long>(input),
                               static_cast<unsigned long>(output));
    if (order >= 0) {
        return order == 0;
    }
#endif
    struct stat inputFile;
    struct stat outputFile;
    if (fstat(output, &outputFile) != 0) {
        return errno != EBADF;  // no output at all moves nothing
    }
    return fstat(input, &inputFile) != 0 ||
           (inputFile.st_dev == outputFile.st_dev && inputFile.st_ino == outputFile.st_ino);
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

void DescriptorInput::handBack() {
    if (holdsUnreadFromFile() && seek(descriptor_, 0, SEEK_CUR) == offsetAfterRead_) {
        const long long unread = offsetAfterRead_ - (egptr() - gptr());
        if (seek(descriptor_, unread, SEEK_SET) == unread) {
            offsetAfterRead_ = unread;
            setg(buffer_, buffer_, buffer_);
        }
    }
}

DescriptorInput::int_type DescriptorInput::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    while (!ended_) {
        const long long got = systemRead(descriptor_, buffer_, kBufferSize);
        if (got > 0) {
            offsetAfterRead_ = seek(descriptor_, 0, SEEK_CUR);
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

// Standard error counts as output too: an error line would land on the bytes
// handed back.
void StandardStreams::handBackUnreadInput() {
    if (input_.holdsUnreadFromFile() && !mayShareOffset(kInput, kOutput) &&
        !mayShareOffset(kInput, kError)) {
        input_.handBack();
    }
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
        const std::size_t taken = std::min(text.size(), sizeof line - kLineEnd.size() - length);
        std::memcpy(line + length, text.data(), taken);
        length += taken;
    };
    add("fibonacci: ");
    add(what);
    if (error != 0) {
        add(": ");
        add(std::strerror(error));
    }
    std::memcpy(line + length, kLineEnd.data(), kLineEnd.size());  // room for it was kept
    length += kLineEnd.size();
    std::size_t limit = length;
    writeAll(kError, line, length, limit);
    return 1;
}

}  // namespace io
