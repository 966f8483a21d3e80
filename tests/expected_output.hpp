// The program's dialogue as the test programs expect it, the one place its
// words are written down for them: the prompt, the series' header and the
// last line, each line ended as the program ends it here; and the checks of a
// run that ended well.

#pragma once

#include <string>

#include "check.hpp"
#include "run_program.hpp"

namespace expected {

inline const std::string kPrompt = "Enter the number of terms: ";
inline const std::string kHeader = "Fibonacci Series: ";
inline const std::string kCountText = "\nTotal Step Count: ";

// Text as the program writes it here: each "\n" as the platform's line end.
inline std::string written(const std::string& text) {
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

// The whole output of a run that writes `series` (each term and its space)
// and then the step count `count`.
inline std::string dialogue(const std::string& series, long long count) {
    return written(kPrompt + kHeader + series + kCountText + std::to_string(count) + "\n");
}

// The whole output for input 5.
inline std::string dialogueFor5() {
    return dialogue("0 1 1 2 3 ", 5);
}

// How a run ended, for a failure's text.
inline std::string howItEnded(const runner::RunResult& result) {
    return result.timedOut ? "still running at the time limit"
                           : "exit status " + std::to_string(result.exitStatus) + ", signal " +
                                 std::to_string(result.signal);
}

// A run that ended well: nothing on standard error, status 0.
inline void expectEndedWell(const runner::RunResult& result, const std::string& what) {
    check::expectSame(result.err, "", what + ": standard error");
    check::expect(result.exitStatus == 0, what + ": " + howItEnded(result) + ", want status 0");
}

// A run that wrote `expectedOut`, all of it, and ended well.
inline void expectSuccess(const runner::RunResult& result, const std::string& expectedOut,
                          const std::string& what) {
    check::expectSame(result.out, expectedOut, what);
    expectEndedWell(result, what);
}

}  // namespace expected
