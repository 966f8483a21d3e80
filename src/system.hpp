// What the stream buffers ask of the system, made by one source for each kind
// of system: system_posix.cpp or system_windows.cpp, as CMake picks.

#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace sys {

inline constexpr int kInput = 0;
inline constexpr int kOutput = 1;
inline constexpr int kError = 2;

// The end of a line as the program writes it: on Windows its writes pass the
// C runtime's text mode by, so it writes the CR itself.
extern const std::string_view kLineEnd;

// One read, or one write of the pieces in order (gathered, where the system
// can), of at most as many bytes as one call takes: the count read or
// written, or -1 with errno saying why. A call that a signal interrupts is
// made again, and one that finds the descriptor not ready waits until it is;
// on a socket whose owner gave its calls a time limit, for what is left of
// that limit, counted from the first call (a blocking call that waited its
// whole limit has none left), and running out of it is the error.
long long read(int descriptor, char* bytes, std::size_t count);
long long write(int descriptor, std::span<const std::string_view> pieces);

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

// Makes standard input binary where the C runtime has a text mode, so that
// unread bytes go back by their count.
void setBinaryInput();

// Where --help sends a user for the whole manual.
extern const std::string_view kWholeManual;

// Grows a pipe's capacity to `bytes` where the system lets the program; never
// shrinks it, and leaves anything else alone.
void growPipe(int descriptor, std::size_t bytes);

}  // namespace sys
