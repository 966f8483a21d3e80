// What the stream buffers ask of the system, made by one source for each kind
// of system: system_posix.cpp or system_windows.cpp, as CMake picks.

#pragma once

#include <cstddef>
#include <string_view>

namespace sys {

inline constexpr int kInput = 0;
inline constexpr int kOutput = 1;
inline constexpr int kError = 2;

// The end of a line as the program writes it: on Windows its writes pass the
// C runtime's text mode by, so it writes the CR itself.
extern const std::string_view kLineEnd;

// One call, of at most as many bytes as one call takes: the count read or
// written, or -1 with errno saying why.
long long read(int descriptor, char* bytes, std::size_t count);
long long write(int descriptor, const char* bytes, std::size_t count);

// After a failed read or write: true when it is to be made again (it was
// interrupted, or the descriptor was not ready and has been waited for),
// false when errno says why it failed.
bool readyToRetry(int descriptor, bool writing);

// The descriptor's offset, or -1 where it cannot seek, as a pipe or a terminal.
long long offsetOf(int descriptor);
bool setOffset(int descriptor, long long offset);

enum class Kind {
    stream,  // a pipe or a socket, or no open file: a reader drains it as it goes
    file,  // a regular file or a block device (on Windows a disk file): others may share its offset
    other,  // a terminal or another device
};
Kind kindOf(int descriptor);

// 0, or the error the close reported, as some file systems report a failed
// write only then.
int close(int descriptor);

// Readies the standard descriptors for the stream buffers.
void prepare();

}  // namespace sys
