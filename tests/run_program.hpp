// Starting a build of the program and collecting what it does: one function,
// run(), and one description of the run, Launch, on every platform.
// run_program_posix.cpp does it with fork, exec, pipes and poll;
// run_program_windows.cpp with CreateProcess, anonymous pipes and reader
// threads. On POSIX systems a Launch may also hand the program descriptors of
// the caller's own, a command in front of it, settings, limits and a time
// limit, for the descriptor tests.

#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>
#endif

namespace runner {

// Says what failed in the test's own setting up, and ends the test program
// with status 2: the platform's error for `what` (errno, or Windows' last
// error), as nothing was tested.
[[noreturn]] void die(const char* what);

// Where the program's standard output goes (on POSIX systems, standard input
// and error take kCaptured and kClosed too).
enum class Output {
    kCaptured,    // a pipe read to its end
    kFullDisk,    // a device on which every write fails for want of space
    kClosed,      // no standard output at all
    kReadPrefix,  // a pipe of which only the first prefixBytes are read, then closed
    kNoReader,    // a pipe whose reader has gone before the program starts
    // A new regular file that may grow to fileSizeLimit bytes and no further
    // (RLIMIT_FSIZE, with SIGXFSZ ignored, so a write past it fails with
    // EFBIG); what the file holds at the end is the run's output. Only where
    // fileSizeLimitOffered().
    kLimitedFile,
    // A new file on a small disk, smallDiskName(): the output fills it, and a
    // write then fails for want of space, often after it took a part; what
    // the file holds at the end is the run's output.
    kFillingDisk,
    // On Windows, a pipe read to its end whose handle the program cannot
    // close (HANDLE_FLAG_PROTECT_FROM_CLOSE), so that its close fails.
    kUnclosable,
};

// Takes standard output read from a pipe in pieces as it arrives, in order,
// for outputs too long to hold.
using OutputSink = std::function<void(std::string_view)>;

#ifndef _WIN32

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

// One of the program's standard descriptors: one of the kinds of Output
// (standard input and error take only kCaptured, a pipe to the runner, and
// kClosed), or a descriptor handed over, which becomes the program's: the
// runner closes its own copy once the program has started. Through a kCaptured
// standard input the runner sends Launch::input, then its end.
using Stream = std::variant<Output, Descriptor>;

struct ResourceLimit {
    int resource;  // RLIMIT_...
    rlim_t value;  // both the soft and the hard limit
};

// A program started and not yet finished, as Launch::meanwhile sees it.
struct Process {
    pid_t pid = -1;
    Descriptor in;  // the runner's ends of its kCaptured streams
    Descriptor out;
    Descriptor err;
    Descriptor alive;  // reads its end once the program and all it started have ended
    std::string input{};
    std::size_t outputBeforeInput = 0;
    std::size_t outputLimit = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::optional<int> status;  // from waitpid, once it has ended
};

#endif

// How to run the program. Move it into run(): on POSIX systems it may hold
// descriptors, so tables of cases hold what it is made from, not a Launch.
struct Launch {
    std::vector<std::string> arguments{};  // after the program's name
    std::string input{};                   // through a pipe, then its end
    // Standard input from this file instead, opened and set at inputOffset;
    // RunResult::inputLeft is what the next reader of the same open file gets.
    std::string inputFile{};
    long long inputOffset = 0;
    // Standard output; on POSIX systems it may be a descriptor handed over.
#ifdef _WIN32
    Output output = Output::kCaptured;
#else
    Stream output = Output::kCaptured;
#endif
    std::size_t prefixBytes = 0;    // with kReadPrefix
    std::size_t fileSizeLimit = 0;  // with kLimitedFile
    // SIGPIPE ignored, so that a pipe whose reader has gone fails the write
    // instead of ending the program. Windows has no signals: there such a
    // write always fails.
    bool ignoreSigpipe = false;
    // Give no input until this much output has come, as a user who types the
    // number only once the prompt shows.
    std::size_t outputBeforeInput = 0;
    // Takes standard output instead of RunResult::out (not with outputBeforeInput).
    OutputSink sink = nullptr;
#ifndef _WIN32
    std::vector<std::string> wrapper{};  // a command in front, such as strace
    // The program's standard input and error, where given; standard input in
    // place of input and inputFile.
    std::optional<Stream> in{};
    std::optional<Stream> err{};
    std::vector<std::string> environment{};  // NAME=value settings added to the runner's
    std::vector<ResourceLimit> limits{};
    std::vector<int> ignoredSignals{};  // besides SIGPIPE's; an ignored signal stays so across exec
    // A program still running this long after its start is killed.
    std::optional<std::chrono::milliseconds> timeLimit{};
    // The caller's own doings once the program has started, before its output
    // is read.
    std::function<void(Process&)> meanwhile{};
#endif
};

struct RunResult {
    bool waitedInVain = false;  // the output before input never came
    std::string out;
    std::size_t outBytes = 0;  // read from standard output, kept or handed on
    std::string err;
    int exitStatus = -1;    // when it exited
    int signal = 0;         // when a signal ended it (never on Windows)
    bool timedOut = false;  // killed at its time limit
    std::string inputLeft;  // with Launch::inputFile
};

// What a C++ program's "\n" becomes in its text-mode output here.
#ifdef _WIN32
inline constexpr std::string_view kNewline = "\r\n";
#else
inline constexpr std::string_view kNewline = "\n";
#endif

// Called once before the first run.
void prepare();

// Where Output::kFullDisk writes to, or empty where the platform offers no
// such device.
std::string fullDiskName();

// Whether Output::kLimitedFile can be given here.
bool fileSizeLimitOffered();

// The directory Output::kFillingDisk writes in: one on a small disk that the
// tests' caller mounted and named in FIBONACCI_TEST_SMALL_DISK (.ci/windows
// does), or empty.
inline std::string smallDiskName() {
    const char* name = std::getenv("FIBONACCI_TEST_SMALL_DISK");
    return name != nullptr ? name : "";
}

// Runs `program` as `launch` says, until it ends.
RunResult run(const std::string& program, Launch launch);

#ifndef _WIN32

// Whether the program has ended, without waiting for it.
bool hasEnded(Process& process);

// Waits up to `limit` for the program, and all it started, to end; whether
// they have.
bool endsWithin(Process& process, std::chrono::milliseconds limit);

// A new pipe; both ends are closed on exec, as every descriptor the runner
// makes, so that a program gets only those it is given.
struct Pipe {
    Descriptor read;
    Descriptor write;
};
Pipe makePipe();

// Opens `name` with `flags`, closed on exec, or dies.
Descriptor opened(const std::string& name, int flags);

// A second descriptor for the same open file, closed on exec, or dies.
Descriptor duplicate(const Descriptor& descriptor);

// A new regular file with no name, holding `text`, open for reading and
// writing at its start: in `directory`, or else in $TMPDIR or /tmp.
Descriptor temporaryFile(std::string_view text = "", std::string directory = "");

// Everything in a file, from its start.
std::string wholeFile(const Descriptor& file);

// Writes all of `bytes`, or dies.
void sendAll(const Descriptor& descriptor, std::string_view bytes);

// Reads a descriptor to its end.
std::string readToEnd(const Descriptor& descriptor);

#endif

}  // namespace runner
