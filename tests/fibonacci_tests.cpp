// Runs the fibonacci program the way a user does, with given standard input,
// and compares what it writes, byte for byte, and how it exits.
//
//   fibonacci_tests GROUP PROGRAM KERNEL
//
// GROUP is one of: dialogue, exact-terms, endless-input, write-errors; KERNEL
// is the digit kernel the program's build forces, or "auto". A build whose
// kernel this processor cannot run is skipped, with exit status 77.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "digits.hpp"

namespace {

using check::expect;
using check::expectSame;

const char* program = nullptr;

// ---------------------------------------------------------------------------
// Running the program

enum class Output {
    kCaptured,    // a pipe read to its end
    kDevFull,     // /dev/full: every write fails with ENOSPC
    kClosed,      // no standard output at all
    kReadPrefix,  // a pipe of which only the first bytes are read, then closed
};

struct RunOptions {
    Output output = Output::kCaptured;
    std::size_t prefixBytes = 0;  // with kReadPrefix
    bool ignoreSigpipe = false;
    // Give no input until this much output has come, as a user who types the
    // number only once the prompt shows.
    std::size_t outputBeforeInput = 0;
};

struct RunResult {
    bool waitedInVain = false;  // the output before input never came
    std::string out;
    std::string err;
    int exitStatus = -1;  // when it exited
    int signal = 0;       // when a signal ended it
};

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(2);
}

RunResult run(const std::string& input, const RunOptions& options = {}) {
    int in[2];
    int out[2];
    int err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        die("pipe");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        die("fork");
    }
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(err[1], STDERR_FILENO);
        switch (options.output) {
            case Output::kCaptured:
            case Output::kReadPrefix:
                dup2(out[1], STDOUT_FILENO);
                break;
            case Output::kDevFull: {
                const int full = open("/dev/full", O_WRONLY);
                if (full < 0) {
                    _exit(126);
                }
                dup2(full, STDOUT_FILENO);
                close(full);
                break;
            }
            case Output::kClosed:
                close(STDOUT_FILENO);
                break;
        }
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        // An ignored signal stays ignored across exec; a default one stays default.
        signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    RunResult result;
    char buffer[1 << 16];
    while (result.out.size() < options.outputBeforeInput) {
        pollfd fd = {out[0], POLLIN, 0};
        const int ready = poll(&fd, 1, 10000);
        const ssize_t n = ready > 0 ? read(out[0], buffer, sizeof buffer) : 0;
        if (n <= 0) {
            result.waitedInVain = true;
            break;
        }
        result.out.append(buffer, static_cast<std::size_t>(n));
    }

    // The inputs are small enough for the pipe, so they go in before reading.
    std::string_view pending = input;
    while (!pending.empty()) {
        const ssize_t n = write(in[1], pending.data(), pending.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // the program has gone without reading it all
        }
        pending.remove_prefix(static_cast<std::size_t>(n));
    }
    close(in[1]);

    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            die("poll");
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            std::string& sink = k == 0 ? result.out : result.err;
            std::size_t room = sizeof buffer;
            if (k == 0 && options.output == Output::kReadPrefix) {
                room = std::min(room, options.prefixBytes - result.out.size());
            }
            const ssize_t n = read(fds[k].fd, buffer, room);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            }
            const bool prefixDone = k == 0 && options.output == Output::kReadPrefix &&
                                    result.out.size() == options.prefixBytes;
            if (n <= 0 || prefixDone) {
                close(fds[k].fd);
                (k == 0 ? outOpen : errOpen) = false;
            }
        }
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            die("waitpid");
        }
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// A run that wrote everything: the whole output as given, nothing on standard
// error, status 0.
void expectDialogue(const std::string& input, const std::string& expectedOut,
                    const std::string& what) {
    const RunResult result = run(input);
    expectSame(result.out, expectedOut, what);
    expect(result.err.empty(),
           what + ": standard error should be empty, got \"" + result.err + "\"");
    expect(result.exitStatus == 0, what + ": exit status " + std::to_string(result.exitStatus) +
                                       " (signal " + std::to_string(result.signal) + "), want 0");
}

// ---------------------------------------------------------------------------
// The expected output, from a model written apart from the program: terms as
// binary limbs of nine decimal digits each, converted to text per term.

const std::string kPrompt = "Enter the number of terms: ";
const std::string kHeader = "Fibonacci Series: ";
const std::string kCountText = "\nTotal Step Count: ";

std::string dialogue(const std::string& series, long long count) {
    return kPrompt + kHeader + series + kCountText + std::to_string(count) + "\n";
}

using Limbs = std::vector<std::uint32_t>;  // least significant first, base 10^9
constexpr std::uint32_t kLimbBase = 1000000000;

Limbs plus(const Limbs& x, const Limbs& y) {
    Limbs sum;
    std::uint32_t carry = 0;
    for (std::size_t k = 0; k < std::max(x.size(), y.size()) || carry != 0; ++k) {
        std::uint32_t limb = carry;
        limb += k < x.size() ? x[k] : 0;
        limb += k < y.size() ? y[k] : 0;
        carry = limb >= kLimbBase ? 1 : 0;
        sum.push_back(limb - carry * kLimbBase);
    }
    return sum;
}

std::string decimal(const Limbs& x) {
    std::string text = std::to_string(x.back());
    for (std::size_t k = x.size() - 1; k-- > 0;) {
        const std::string limb = std::to_string(x[k]);
        text += std::string(9 - limb.size(), '0') + limb;
    }
    return text;
}

// The first `count` terms, each followed by one space.
std::string modelSeries(long long count, std::vector<std::string>* terms = nullptr) {
    std::string series;
    Limbs current{0};
    Limbs next{1};
    for (long long k = 0; k < count; ++k) {
        const std::string term = decimal(current);
        series += term + ' ';
        if (terms != nullptr) {
            terms->push_back(term);
        }
        Limbs following = plus(current, next);
        current = std::move(next);
        next = std::move(following);
    }
    return series;
}

// ---------------------------------------------------------------------------
// The groups

void dialogueCases() {
    struct Case {
        const char* what;
        std::string input;
        std::string series;
        int count;
    };
    const std::vector<Case> cases = {
        {"five terms", "5\n", "0 1 1 2 3 ", 5},
        {"zero terms", "0\n", "", 0},
        {"a negative count writes no terms", "-3\n", "", 0},
        {"one term", "1\n", "0 ", 1},
        {"two terms", "2\n", "0 1 ", 2},
        {"ten terms", "10\n", "0 1 1 2 3 5 8 13 21 34 ", 10},
        {"letters read as no number", "abc\n", "", 0},
        {"a sign without digits", "-\n", "", 0},
        {"a plus sign", "+4\n", "0 1 1 2 ", 4},
        {"text after the number stays unread", "7 and then some\n", "0 1 1 2 3 5 8 ", 7},
        {"only the first number is read", "3\n5\n", "0 1 1 ", 3},
        {"blank lines and spaces before the number", "\n\n  \t 4\n", "0 1 1 2 ", 4},
        {"a number at the end of input without a newline", "6", "0 1 1 2 3 5 ", 6},
        {"hexadecimal reads as its leading 0", "0x10\n", "", 0},
        {"below the 32-bit range stores the lowest int", "-99999999999\n", "", 0},
        {"empty input", "", "", 0},
        {"input of only white space", "  \n\t\n", "", 0},
        {"the largest term that fits 32 bits", "47\n", modelSeries(46) + "1836311903 ", 47},
        {"the first term past 32 bits is exact", "48\n", modelSeries(46) + "1836311903 2971215073 ",
         48},
    };
    for (const Case& c : cases) {
        expectDialogue(c.input, dialogue(c.series, c.count), c.what);
    }

    // A user types the number once the prompt shows, so the prompt must be
    // written out before the program waits for input, however its output is
    // buffered.
    RunOptions typed;
    typed.outputBeforeInput = kPrompt.size();
    const RunResult result = run("3\n", typed);
    expect(!result.waitedInVain, "the prompt should show before the program waits for input");
    expectSame(result.out, dialogue("0 1 1 ", 3), "a number typed after the prompt");
    expect(result.exitStatus == 0, "a number typed after the prompt: exit status");
}

void exactTermCases() {
    // Published values: F(100), F(200) and F(1000), the last terms written for
    // inputs 101, 201 and 1001.
    const std::vector<std::pair<int, std::string>> published = {
        {101, "354224848179261915075"},
        {201, "280571172992510140037611932413038677189525"},
        {1001,
         "434665576869374564356885276750406258025646605173717804024817290895365554179490518904038"
         "798400792551692959225930803226347752096896232398733224711616429964409065331879382989696"
         "49928516003704476137795166849228875"},
    };
    for (const auto& [n, last] : published) {
        const RunResult result = run(std::to_string(n) + "\n");
        const std::string tail = " " + last + " " + kCountText + std::to_string(n) + "\n";
        expect(result.out.size() > tail.size() &&
                   result.out.compare(result.out.size() - tail.size(), tail.size(), tail) == 0,
               "input " + std::to_string(n) + " should end with the published term " + last);
    }
    expect(published.back().second.size() == 209, "F(1000) has 209 digits");

    // Whole outputs against the model, far past every word and buffer boundary.
    for (int n : {94, 95, 1000, 5000}) {
        expectDialogue(std::to_string(n) + "\n", dialogue(modelSeries(n), n),
                       "input " + std::to_string(n) + " against the model");
    }
}

void endlessInputCases() {
    // 2147483647 terms, and a number past the range that stores that limit,
    // stream until the reader goes away: the first megabytes are checked, then
    // the pipe is closed, and the default SIGPIPE ends the program.
    const std::size_t prefix = 1 << 20;
    std::string expected = kPrompt + kHeader + modelSeries(4000);
    for (const char* input : {"2147483647\n", "99999999999\n"}) {
        const RunResult result = run(input, {Output::kReadPrefix, prefix, false});
        expect(result.out.size() == prefix, std::string(input) + ": fewer bytes than asked");
        const std::size_t common = std::min(result.out.size(), expected.size());
        expectSame(result.out.substr(0, common), expected.substr(0, common),
                   std::string("the start of the output for ") + input);
        expect(result.signal == SIGPIPE,
               std::string(input) + ": should still be writing when the reader left");
        expect(result.err.empty(), std::string(input) + ": standard error should be empty");
    }
}

void writeErrorCases() {
    struct Case {
        const char* what;
        std::string input;
        RunOptions options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a full disk", "100\n", {Output::kDevFull}, "No space left on device"},
        {"a full disk with no terms", "0\n", {Output::kDevFull}, "No space left on device"},
        {"a closed standard output", "100\n", {Output::kClosed}, "Bad file descriptor"},
        // Endless input: the program only ends because it stops on the error.
        {"a broken pipe with SIGPIPE ignored",
         "2147483647\n",
         {Output::kReadPrefix, 1 << 20, true},
         "Broken pipe"},
    };
    for (const Case& c : cases) {
        const RunResult result = run(c.input, c.options);
        expectSame(result.err, "fibonacci: write error: " + c.message + "\n", c.what);
        expect(result.exitStatus == 1, std::string(c.what) + ": exit status " +
                                           std::to_string(result.exitStatus) + " (signal " +
                                           std::to_string(result.signal) + "), want 1");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: fibonacci_tests dialogue|exact-terms|endless-input|write-errors "
                     "PROGRAM KERNEL\n";
        return 2;
    }
    const std::string group = argv[1];
    program = argv[2];
    const std::string kernel = argv[3];
    for (const digits::Kernel forced : digits::kAllKernels) {
        if (kernel == digits::name(forced) && !digits::runsHere(forced)) {
            std::cout << group << ": skipped, this processor does not run the " << kernel
                      << " kernel\n";
            return 77;
        }
    }
    // The reader side closes pipes early on purpose; that must not end this driver.
    signal(SIGPIPE, SIG_IGN);

    if (group == "dialogue") {
        dialogueCases();
    } else if (group == "exact-terms") {
        exactTermCases();
    } else if (group == "endless-input") {
        endlessInputCases();
    } else if (group == "write-errors") {
        writeErrorCases();
    } else {
        std::cerr << "unknown group " << group << '\n';
        return 2;
    }
    return check::report(group);
}
