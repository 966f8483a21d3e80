// What the POSIX runner offers beyond run_program.hpp: a program started with
// any descriptors as its standard input, output and error, settings added to
// its environment, resource limits, signals ignored, a command in front of it
// (such as strace) and a time limit; the shared run() is made of the same
// parts.

#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace runner {

// A standard descriptor of the program is one of these, or a descriptor the
// caller made: the program gets that, and the caller's copy is closed once
// the program has started.
inline constexpr int kClosed = -1;  // the program has no such descriptor
// A pipe to the runner: standard input gets Launch::input and then its end;
// standard output and error are read to their end.
inline constexpr int kPipe = -2;

struct ResourceLimit {
    int resource;  // RLIMIT_...
    rlim_t value;  // both the soft and the hard limit
};

struct Launch {
    // Found through PATH: a command in front, if any, then the program and
    // its arguments.
    std::vector<std::string> command{};
    int in = kPipe;
    int out = kPipe;
    int err = kPipe;
    std::vector<std::string> environment{};  // NAME=value settings added to the runner's
    std::vector<ResourceLimit> limits{};
    // Ignored in the program from the start (an ignored signal stays so across
    // exec); SIGPIPE is otherwise at its default.
    std::vector<int> ignoredSignals{};
    std::string input{};                // with in == kPipe
    std::size_t outputBeforeInput = 0;  // as RunOptions::outputBeforeInput
    // With out == kPipe: only this much is read, then the pipe is closed.
    std::size_t outputLimit = std::numeric_limits<std::size_t>::max();
    // A program still running this long after its start is killed, and the
    // reading stops.
    std::optional<std::chrono::milliseconds> timeLimit{};
};

// A program started and not yet finished.
struct Process {
    pid_t pid = -1;
    int in = -1;  // the runner's ends of its kPipe streams
    int out = -1;
    int err = -1;
    std::string input{};
    std::size_t outputBeforeInput = 0;
    std::size_t outputLimit = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::optional<int> status;  // from waitpid, once it has ended
};

Process start(const Launch& launch);

// Whether the program has ended, without waiting for it.
bool hasEnded(Process& process);

// Feeds the program its input, reads its output and error (output into the
// sink, if one is given) and waits for it to end, or kills it at its deadline.
RunResult finish(Process& process, const OutputSink& sink = nullptr);

// start, then `meanwhile` (the caller's own doings while the program runs),
// then finish.
RunResult run(const Launch& launch, const std::function<void()>& meanwhile = {},
              const OutputSink& sink = nullptr);

// A new pipe; both ends are closed on exec, as every descriptor the runner
// makes, so that a program gets only those it is given.
struct Pipe {
    int read = -1;
    int write = -1;
};
Pipe makePipe();

// Reads a descriptor to its end.
std::string readToEnd(int descriptor);

// Closes the descriptor if it is open, and marks it closed.
void closeDescriptor(int& descriptor);

}  // namespace runner
