// Checks shared by the test programs: each counts what it checked and what
// failed, and says where two outputs part. A check of the tests' own models
// and data is apart: it counts for nothing, and stops the run when it fails.

#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace check {

inline int failures = 0;
inline int checks = 0;

inline void fail(const std::string& what) {
    ++failures;
    std::cerr << "FAILED: " << what << '\n';
}

// The exit status of a run stopped by a broken fixture: neither a pass (0),
// a failure of the program (1), a usage error (2) nor a skip (77).
inline constexpr int kBrokenFixture = 3;

// A check of the tests' own models or data, made before a test relies on
// them. When it fails, the fault is the tests', not the program's: the run
// stops at once with "BROKEN FIXTURE: WHAT" and kBrokenFixture, before any
// result that would rest on it. It is counted as neither a pass nor a failure.
inline void fixture(bool sound, const std::string& what) {
    if (!sound) {
        std::cout.flush();
        std::cerr << "BROKEN FIXTURE: " << what << '\n';
        std::exit(kBrokenFixture);
    }
}

inline void expect(bool condition, const std::string& what) {
    ++checks;
    if (!condition) {
        fail(what);
    }
}

// `text` in quotes, with control characters made visible.
inline std::string shown(std::string_view text) {
    std::string result = "\"";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            result += "\\n";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            result += escaped;
        } else {
            result += ch;
        }
    }
    return result + "\"";
}

// Shows where two outputs part.
inline std::string firstDifference(const std::string& actual, const std::string& expected) {
    const auto [a, e] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(a - actual.begin());
    const std::size_t from = at < 40 ? 0 : at - 40;
    return "outputs differ at byte " + std::to_string(at) + " (sizes " +
           std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ")\n  actual:   " + shown(actual.substr(from, 80)) +
           "\n  expected: " + shown(expected.substr(from, 80));
}

inline void expectSame(const std::string& actual, const std::string& expected,
                       const std::string& what) {
    ++checks;
    if (actual != expected) {
        fail(what + ": " + firstDifference(actual, expected));
    }
}

// The closing line: "GROUP: N passed, N failed"; the exit status to return.
inline int report(const std::string& group) {
    std::cout << group << ": " << checks - failures << " passed, " << failures << " failed\n";
    return failures == 0 ? 0 : 1;
}

}  // namespace check
