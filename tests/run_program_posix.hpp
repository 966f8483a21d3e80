// What the POSIX runner offers beyond run_program.hpp: a program started with
// any descriptors as its standard input, output and error, settings added to
// its environment, resource limits, signals ignored, a command in front of it
// (such as strace) and a time limit; the shared run() is made of the same
// parts.

#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "run_program.hpp"

namespace runner {

// A descriptor the tests own: closed when its owner goes, handed on only by
// a move, so that every one the tests open is closed exactly once, whoever
// ends up with it.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Descriptor() {
        reset();
    }

    int get() const {
        return descriptor_;
    }
    explicit operator bool() const {
        return descriptor_ >= 0;
    }
    // Closes the one held, if any, and holds `descriptor` instead.
    void reset(int descriptor = -1) {
        if (descriptor_ >= 0 && descriptor_ != descriptor) {
            close(descriptor_);
        }
        descriptor_ = descriptor;
    }
    int release() {
        return std::exchange(descriptor_, -1);
    }

  private:
    int descriptor_ = -1;
};

// What the program gets as one of its standard descriptors, besides one the
// caller hands over.
enum class Standard {
    kClosed,  // the program has no such descriptor
    // A pipe to the runner: standard input gets Launch::input and then its
    // end; standard output and error are read to their end.
    kPipe,
};
inline constexpr Standard kClosed = Standard::kClosed;
inline constexpr Standard kPipe = Standard::kPipe;

// A descriptor handed over becomes the program's: the runner closes its own
// copy once the program has started.
using Stream = std::variant<Standard, Descriptor>;

struct ResourceLimit {
    int resource;  // RLIMIT_...
    rlim_t value;  // both the soft and the hard limit
};

struct Launch {
    // Found through PATH: a command in front, if any, then the program and
    // its arguments.
    std::vector<std::string> command{};
    Stream in = kPipe;
    Stream out = kPipe;
    Stream err = kPipe;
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
    Descriptor in;  // the runner's ends of its kPipe streams
    Descriptor out;
    Descriptor err;
    std::string input{};
    std::size_t outputBeforeInput = 0;
    std::size_t outputLimit = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::optional<int> status;  // from waitpid, once it has ended
};

Process start(Launch launch);

// Whether the program has ended, without waiting for it.
bool hasEnded(Process& process);

// Feeds the program its input, reads its output and error (output into the
// sink, if one is given) and waits for it to end, or kills it at its deadline.
RunResult finish(Process& process, const OutputSink& sink = nullptr);

// start, then `meanwhile` (the caller's own doings while the program runs),
// then finish.
RunResult run(Launch launch, const std::function<void()>& meanwhile = {},
              const OutputSink& sink = nullptr);

// A new pipe; both ends are closed on exec, as every descriptor the runner
// makes, so that a program gets only those it is given.
struct Pipe {
    Descriptor read;
    Descriptor write;
};
Pipe makePipe();

// Reads a descriptor to its end.
std::string readToEnd(const Descriptor& descriptor);

}  // namespace runner
