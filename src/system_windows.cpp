#ifndef NOMINMAX
#define NOMINMAX  // std::min, not the macro
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "system.hpp"

namespace sys {
namespace {

// The C runtime's read takes an unsigned count and returns an int; WriteFile's
// count holds as much.
constexpr std::size_t kLargestCall = INT_MAX;

HANDLE handleOf(int descriptor) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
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

}  // namespace

const std::string_view kLineEnd = "\r\n";
// Windows has no man; the .zip carries the manual page as text.
const std::string_view kWholeManual =
    "MANUAL.txt, beside the bin folder where the .zip was unpacked";

// Windows' descriptors are never non-blocking, and no signal interrupts
// their calls: there is nothing to wait out.
long long read(int descriptor, char* bytes, std::size_t count) {
    return _read(descriptor, bytes, static_cast<unsigned>(std::min(count, kLargestCall)));
}

// The first piece alone: WriteFile gathers only whole pages of a file opened
// unbuffered.
long long write(int descriptor, std::span<const std::string_view> pieces) {
    const std::string_view bytes = pieces.empty() ? std::string_view() : pieces.front();
    const HANDLE handle = handleOf(descriptor);
    // No handle at all, which the C runtime gives as -1 (also the process's
    // own pseudo-handle) or -2 when the program started without one.
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        reinterpret_cast<std::intptr_t>(handle) == -2) {
        errno = EBADF;
        return -1;
    }
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kLargestCall)),
                   &written, nullptr)) {
        errno = writeErrno(GetLastError());
        return -1;
    }
    return written;
}

// The C runtime's seek is defined only on files.
long long offsetOf(int descriptor) {
    return kindOf(descriptor) == Kind::file ? _lseeki64(descriptor, 0, SEEK_CUR) : -1;
}

bool setOffset(int descriptor, long long offset) {
    return _lseeki64(descriptor, offset, SEEK_SET) == offset;
}

Kind kindOf(int descriptor) {
    const HANDLE handle = handleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        return Kind::stream;
    }
    switch (GetFileType(handle)) {
        case FILE_TYPE_PIPE:
            return Kind::stream;
        case FILE_TYPE_DISK:
            return Kind::file;
        default:
            return Kind::other;
    }
}

int close(int descriptor) {
    return _close(descriptor) == 0 ? 0 : errno;
}

// To a number, the CR of a CR LF is white space.
void setBinaryInput() {
    _setmode(kInput, _O_BINARY);
}

// A pipe's buffer is set by its creator, once.
void growPipe(int, std::size_t) {}

}  // namespace sys
