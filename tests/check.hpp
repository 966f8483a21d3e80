// Checks shared by the test programs: each counts what it checked and what
// failed, and says where two outputs part.

#pragma once

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

namespace check {

inline int failures = 0;
inline int checks = 0;

inline void fail(const std::string& what) {
    ++failures;
    std::cerr << "FAILED: " << what << '\n';
}

inline void expect(bool condition, const std::string& what) {
    ++checks;
    if (!condition) {
        fail(what);
    }
}

// Shows where two outputs part, with control characters made visible.
inline std::string firstDifference(const std::string& actual, const std::string& expected) {
    const auto [a, e] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(a - actual.begin());
    const auto show = [at](const std::string& text) {
        const std::size_t from = at < 40 ? 0 : at - 40;
        std::string shown;
        for (const char ch : text.substr(from, 80)) {
            const auto byte = static_cast<unsigned char>(ch);
            if (ch == '\n') {
                shown += "\\n";
            } else if (byte < 0x20 || byte >= 0x7F) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                shown += escaped;
            } else {
                shown += ch;
            }
        }
        return "\"" + shown + "\"";
    };
    return "outputs differ at byte " + std::to_string(at) + " (sizes " +
           std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ")\n  actual:   " + show(actual) + "\n  expected: " + show(expected);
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
