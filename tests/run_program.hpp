// Starting a build of the program with given standard input and collecting
// what it does, the same way on every platform: run_program_posix.cpp does it
// with fork, exec, pipes and poll, run_program_windows.cpp with CreateProcess,
// anonymous pipes and reader threads. The tests themselves know nothing of
// either.

#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// Where the program's standard output goes.
enum class Output {
    kCaptured,    // a pipe read to its end
    kFullDisk,    // a device on which every write fails for want of space
    kClosed,      // no standard output at all
    kReadPrefix,  // a pipe of which only the first bytes are read, then closed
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
};

struct RunOptions {
    Output output = Output::kCaptured;
    std::size_t prefixBytes = 0;  // with kReadPrefix
    // Start the program with SIGPIPE ignored, so that a pipe whose reader has
    // gone fails the write instead of ending the program. Windows has no
    // signals: there such a write always fails.
    bool ignoreSigpipe = false;
    // Give no input until this much output has come, as a user who types the
    // number only once the prompt shows.
    std::size_t outputBeforeInput = 0;
    std::size_t fileSizeLimit = 0;            // with kLimitedFile
    std::vector<std::string> arguments = {};  // given to the program, after its name
};

// Takes standard output read from a pipe in pieces as it arrives, in order,
// for outputs too long to hold.
using OutputSink = std::function<void(std::string_view)>;

struct RunResult {
    bool waitedInVain = false;  // the output before input never came
    std::string out;
    std::size_t outBytes = 0;  // read from standard output, kept or handed on
    std::string err;
    int exitStatus = -1;    // when it exited
    int signal = 0;         // when a signal ended it (never on Windows)
    bool timedOut = false;  // killed at its time limit (run_program_posix.hpp)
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

// Runs `program` with `input` on its standard input until it ends. With a
// sink, standard output goes to it instead of into RunResult::out (not with
// outputBeforeInput).
RunResult run(const std::string& program, const std::string& input, const RunOptions& options = {},
              const OutputSink& sink = nullptr);

}  // namespace runner
