// Runs the fibonacci program the way a user does, with given standard input,
// and compares what it writes, byte for byte, and how it exits. The same cases
// run on Unix and on Windows; where the platforms differ (line ends, what a
// reader that goes away does to the writer), the expected output says so.
//
//   fibonacci_tests GROUP PROGRAM KERNEL
//
// GROUP is one of: dialogue, exact-terms, endless-input, write-errors; KERNEL
// is the digit kernel the program's build forces, or "auto". A build whose
// kernel this processor cannot run is skipped, with exit status 77.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "check.hpp"
#include "digits.hpp"
#include "run_program.hpp"

namespace {

using check::expect;
using check::expectSame;

const char* program = nullptr;

// ---------------------------------------------------------------------------
// Running the program, through the platform's own calls (run_program.hpp)

using runner::Output;
using runner::RunOptions;
using runner::RunResult;

RunResult run(const std::string& input, const RunOptions& options = {}) {
    return runner::run(program, input, options);
}

// Text as the program writes it here: each "\n" as the platform's line end.
std::string written(const std::string& text) {
    std::string result;
    for (const char ch : text) {
        if (ch == '\n') {
            result += runner::kNewline;
        } else {
            result += ch;
        }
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

// The whole output of a run, as written here.
std::string dialogue(const std::string& series, long long count) {
    return written(kPrompt + kHeader + series + kCountText + std::to_string(count) + "\n");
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
        // Lines as Windows writes them: the CR is white space like the LF.
        {"a line ending in CR LF", "5\r\n", "0 1 1 2 3 ", 5},
        {"blank CR LF lines before the number", "\r\n\r\n \t4\r\n", "0 1 1 2 ", 4},
        {"only the first of two CR LF lines is read", "3\r\n5\r\n", "0 1 1 ", 3},
        {"a CR alone ends the number", "8\r", "0 1 1 2 3 5 8 13 ", 8},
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
        const std::string tail = written(" " + last + " " + kCountText + std::to_string(n) + "\n");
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

// What the program writes to standard error when its output fails.
std::string writeError(const std::string& reason) {
    return written("fibonacci: write error: " + reason + "\n");
}

// A run that ended on a write error: that one line on standard error, giving
// one of `reasons` (a platform may report the same failure in more than one
// way), and status 1.
void expectWriteError(const RunResult& result, const std::vector<std::string>& reasons,
                      const std::string& what) {
    const auto given = std::find_if(reasons.begin(), reasons.end(), [&](const std::string& reason) {
        return result.err == writeError(reason);
    });
    expectSame(result.err, writeError(given != reasons.end() ? *given : reasons.front()), what);
    expect(result.exitStatus == 1, what + ": exit status " + std::to_string(result.exitStatus) +
                                       " (signal " + std::to_string(result.signal) + "), want 1");
}

// A pipe whose reader has gone. On Unix, SIGPIPE at its default ends the
// writer, and with SIGPIPE ignored the write fails with EPIPE. Windows has no
// signals: the write fails, so the program always stops on the error there.
// A write begun after the reader left fails with ERROR_NO_DATA, which the C
// runtime reports as EINVAL; one that was waiting for room in the pipe when
// the reader left fails with ERROR_BROKEN_PIPE, reported as EPIPE (both seen
// under Wine). Which one the program meets depends on timing, so either is
// right.
#ifdef _WIN32
const std::vector<std::string> kReaderGone = {"Invalid argument", "Broken pipe"};
#else
const std::vector<std::string> kReaderGone = {"Broken pipe"};
#endif

void endlessInputCases() {
    // 2147483647 terms, and a number past the range that stores that limit,
    // stream until the reader goes away: the first megabytes are checked, then
    // the pipe is closed, which ends the program while it is still writing.
    const std::size_t prefix = 1 << 20;
    const std::string expected = kPrompt + kHeader + modelSeries(4000);
    for (const std::string input : {"2147483647\n", "99999999999\n"}) {
        const RunResult result = run(input, {Output::kReadPrefix, prefix, false});
        expect(result.out.size() == prefix, input + ": fewer bytes than asked");
        const std::size_t common = std::min(result.out.size(), expected.size());
        expectSame(result.out.substr(0, common), expected.substr(0, common),
                   "the start of the output for " + input);
#ifdef _WIN32
        expectWriteError(result, kReaderGone, input + ": ended when the reader left");
#else
        expect(result.signal == SIGPIPE, input + ": should still be writing when the reader left");
        expect(result.err.empty(), input + ": standard error should be empty");
#endif
    }
}

void writeErrorCases() {
    struct Case {
        const char* what;
        std::string input;
        RunOptions options;
        std::vector<std::string> reasons;
    };
    std::vector<Case> cases = {
        {"a closed standard output", "100\n", {Output::kClosed}, {"Bad file descriptor"}},
        // Endless input: the program only ends because it stops on the error.
        {"a pipe whose reader has gone, SIGPIPE ignored where there is one",
         "2147483647\n",
         {Output::kReadPrefix, 1 << 20, true},
         kReaderGone},
    };
    if (!runner::fullDiskName().empty()) {
        cases.push_back({"a full disk", "100\n", {Output::kFullDisk}, {"No space left on device"}});
        cases.push_back(
            {"a full disk with no terms", "0\n", {Output::kFullDisk}, {"No space left on device"}});
    } else {
        std::cout << "write-errors: a full disk is not tried, this platform offers no device "
                     "that is always full\n";
    }
    for (const Case& c : cases) {
        expectWriteError(run(c.input, c.options), c.reasons, c.what);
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
    runner::prepare();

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
