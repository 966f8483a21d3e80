// Runs the fibonacci program the way a user does, with given standard input,
// and compares what it writes, byte for byte, and how it exits. The same cases
// run on Unix and on Windows; where the platforms differ (line ends, what a
// reader that goes away does to the writer), the expected output says so.
//
//   fibonacci_tests GROUP PROGRAM KERNEL
//   fibonacci_tests long-runs PROGRAM KERNEL INPUT...
//
// GROUP is one of: dialogue, exact-terms, endless-input, write-errors,
// arguments; KERNEL is the digit kernel the program's build forces, or
// "auto". A build whose kernel this processor cannot run is skipped, with
// exit status 77. long-runs runs the given inputs and compares each output
// with the model's byte for byte as it arrives, rather than holding it.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "expected_output.hpp"
#include "kernels.hpp"
#include "limb_model.hpp"
#include "run_program.hpp"
#include "standard_streams.hpp"

namespace {

using check::expect;
using check::expectSame;
using expected::dialogue;
using expected::dialogueFor5;
using expected::expectEndedWell;
using expected::expectSuccess;
using expected::howItEnded;
using expected::kCountText;
using expected::kHeader;
using expected::kPrompt;
using expected::written;

const char* program = nullptr;

// ---------------------------------------------------------------------------
// Running the program, through the platform's own calls (run_program.hpp)

using runner::Output;
using runner::RunResult;

// ---------------------------------------------------------------------------
// The expected terms, from the model written apart from the program
// (limb_model.hpp).

// The model's terms from F(0) on, one at a time.
class ModelTerms {
  public:
    // Appends the next term's digits to `text`.
    void appendNext(std::string& text) {
        model::appendDecimal(current_, text);
        advance();
    }

    // How many digits the next term has, without writing them.
    std::size_t nextDigits() {
        const std::size_t digits = model::digitCount(current_);
        advance();
        return digits;
    }

  private:
    // (F(k), F(k+1)) becomes (F(k+1), F(k+2)).
    void advance() {
        current_ = model::add(std::move(current_), next_);
        std::swap(current_, next_);
    }

    model::Limbs current_{0};
    model::Limbs next_{1};
};

// The first `count` terms, each followed by one space.
std::string modelSeries(long long count, std::vector<std::string>* terms = nullptr) {
    std::string series;
    ModelTerms modelTerms;
    for (long long k = 0; k < count; ++k) {
        const std::size_t begin = series.size();
        modelTerms.appendNext(series);
        if (terms != nullptr) {
            terms->push_back(series.substr(begin));
        }
        series += ' ';
    }
    return series;
}

// The size of the model's whole output for `count` terms, without writing it.
std::size_t modelOutputSize(long long count) {
    std::size_t size = kPrompt.size() + kHeader.size();
    ModelTerms modelTerms;
    for (long long k = 0; k < count; ++k) {
        size += modelTerms.nextDigits() + 1;
    }
    return size + written(kCountText + std::to_string(count) + "\n").size();
}

// Published values: F(100), F(200) and F(1000), the last terms written for
// inputs 101, 201 and 1001.
const std::vector<std::pair<int, std::string>> kPublished = {
    {101, "354224848179261915075"},
    {201, "280571172992510140037611932413038677189525"},
    {1001,
     "434665576869374564356885276750406258025646605173717804024817290895365554179490518904038"
     "798400792551692959225930803226347752096896232398733224711616429964409065331879382989696"
     "49928516003704476137795166849228875"},
};

// The model is checked against the published terms before any group relies
// on it.
void checkModel() {
    const int longest = kPublished.back().first;
    std::vector<std::string> terms;
    const std::string series = modelSeries(longest, &terms);
    for (const auto& [n, last] : kPublished) {
        check::fixture(
            terms[static_cast<std::size_t>(n - 1)] == last,
            "the model's term for input " + std::to_string(n) + " is not the published " + last);
    }
    check::fixture(modelOutputSize(longest) == dialogue(series, longest).size(),
                   "the model's size of the output for input " + std::to_string(longest) +
                       " is not that of the output it writes");
}

// ---------------------------------------------------------------------------
// The groups

// From a file, the bytes read past the number go back: the next reader of
// the same open file, such as the shell's next command, starts right after
// the number, wherever the program's reading began. Line ends of either kind
// count byte for byte, so input read as text would hand back too far.
void handBackCases() {
    struct Case {
        const char* what;
        std::string before;  // taken by an earlier reader
        std::string after;   // after the number
    };
    const Case cases[] = {
        {"from the start of a file", "", " and more\nsecond line\n"},
        {"after a line an earlier reader took", "first line\n", " and more\nsecond line\n"},
        {"CR LF lines, after one an earlier reader took", "first line\r\n", "\r\nsecond line\r\n"},
        // Once handed back, nothing moves the offset again: a second hand-back
        // at the end would take it back before the number.
        {"after more than what is left after the number", std::string(40, '-') + "\n", " rest\n"},
    };
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("fibonacci-input-" + std::to_string(std::random_device()()));
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary) << c.before << '7' << c.after;
        const RunResult result = runner::run(
            program,
            {.inputFile = file.string(), .inputOffset = static_cast<long long>(c.before.size())});
        expectSuccess(result, dialogue("0 1 1 2 3 5 8 ", 7), c.what);
        expectSame(result.inputLeft, c.after, c.what + std::string(": what the next reader gets"));
    }
#ifndef _WIN32
    // Past 2 GiB, which 32-bit offsets cannot reach: the number after a hole.
    const long long far = 3LL << 30;
    std::ofstream(file, std::ios::binary).seekp(far) << "7 rest\n";
    const RunResult result = runner::run(program, {.inputFile = file.string(), .inputOffset = far});
    expectSuccess(result, dialogue("0 1 1 2 3 5 8 ", 7), "past 2 GiB of input");
    expectSame(result.inputLeft, " rest\n", "past 2 GiB of input: what the next reader gets");
#endif
    std::filesystem::remove(file);
}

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
        {"below the signed 32-bit range stores the lowest int", "-99999999999\n", "", 0},
        {"empty input", "", "", 0},
        {"input of only white space", "  \n\t\n", "", 0},
        {"the largest term within the signed 32-bit range", "47\n", modelSeries(46) + "1836311903 ",
         47},
        {"the first term past the signed 32-bit range is exact", "48\n",
         modelSeries(46) + "1836311903 2971215073 ", 48},
    };
    for (const Case& c : cases) {
        expectSuccess(runner::run(program, {.input = c.input}), dialogue(c.series, c.count),
                      c.what);
    }

    // A user types the number once the prompt shows, so the prompt must be
    // written out before the program waits for input, however its output is
    // buffered.
    const RunResult result =
        runner::run(program, {.input = "3\n", .outputBeforeInput = kPrompt.size()});
    expect(!result.waitedInVain, "the prompt should show before the program waits for input");
    expectSuccess(result, dialogue("0 1 1 ", 3), "a number typed after the prompt");

    handBackCases();
}

void exactTermCases() {
    for (const auto& [n, last] : kPublished) {
        const RunResult result = runner::run(program, {.input = std::to_string(n) + "\n"});
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once a case
        const std::string tail = written(" " + last + " " + kCountText + std::to_string(n) + "\n");
        expect(result.out.size() > tail.size() &&
                   result.out.compare(result.out.size() - tail.size(), tail.size(), tail) == 0,
               "input " + std::to_string(n) + " should end with the published term " + last);
    }

    // Whole outputs against the model, far past every word and buffer boundary.
    for (int n : {94, 95, 1000, 5000}) {
        expectSuccess(runner::run(program, {.input = std::to_string(n) + "\n"}),
                      dialogue(modelSeries(n), n),
                      "input " + std::to_string(n) + " against the model");
    }

    // Into a pipe the output after the prompt goes out in small blocks, and
    // what is left at the end in one last, shorter write: an output one byte
    // past a block edge (a last write of one byte), whole. The output a byte
    // short of an edge is too long for every build and runs in long-runs.
    const int onePast = 10067;
    const std::string what = "input " + std::to_string(onePast) + ", one byte past a block edge";
    const std::string expected = dialogue(modelSeries(onePast), onePast);
    if (runner::kNewline == "\n") {
        check::fixture((expected.size() - kPrompt.size()) % io::kSmallBlock == 1,
                       what + ": the model says it writes " + std::to_string(expected.size()) +
                           " bytes, which is not one past a block edge");
    }
    expectSuccess(runner::run(program, {.input = std::to_string(onePast) + "\n"}), expected, what);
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
    expect(result.exitStatus == 1, what + ": " + howItEnded(result) + ", want status 1");
}

// A pipe whose reader has gone. On Unix, SIGPIPE at its default ends the
// writer, and with SIGPIPE ignored the write fails with EPIPE. Windows has no
// signals: the write fails, so the program always stops on the error there,
// and says so in the same words whichever error WriteFile gives, as timing
// decides: ERROR_BROKEN_PIPE for a write that was waiting for room when the
// reader left, ERROR_NO_DATA for one begun after, and under Wine, for a pipe
// of the host's own, as a shell makes, ERROR_PIPE_NOT_CONNECTED. The pipes
// this driver makes are Wine's, so python_model.py, which starts the program
// from the host, tries that one.
const std::vector<std::string> kReaderGone = {"Broken pipe"};

void endlessInputCases() {
    // 2147483647 terms, and a number past the range that stores that limit,
    // stream until the reader goes away: the first megabytes are checked, then
    // the pipe is closed, which ends the program while it is still writing.
    const std::size_t prefix = 1 << 20;
    const std::string expected = kPrompt + kHeader + modelSeries(4000);
    for (const std::string input : {"2147483647\n", "99999999999\n"}) {
        const RunResult result = runner::run(
            program, {.input = input, .output = Output::kReadPrefix, .prefixBytes = prefix});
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

// Output that fails only at its very end, into a file that may grow no
// further than a limit set short of the whole output: after the series, in the
// last line, every byte before the limit written and the rest refused. The
// run must say so and fail, however little is missing.
void lastLineCases() {
    for (const int n : {0, 555}) {
        const std::string input = std::to_string(n) + "\n";
        const std::string expected = dialogue(modelSeries(n), n);
        const std::size_t lastLine = written(kCountText + std::to_string(n) + "\n").size();
        const std::size_t number = std::to_string(n).size() + written("\n").size();
        struct Cut {
            const char* what;
            std::size_t missing;  // bytes of the output past the file's end
        };
        const std::vector<Cut> cuts = {
            {"before the last line", lastLine},
            {"after the last line's first line end", lastLine - written("\n").size()},
            {"before the count", number},
            {"before the last line end", written("\n").size()},
            // The terms' last write is cut.
            {"a byte before the last line", lastLine + 1},
        };
        for (const Cut& cut : cuts) {
            if (n == 0 && cut.missing > lastLine) {
                continue;  // no terms
            }
            const std::size_t limit = expected.size() - cut.missing;
            const RunResult result = runner::run(
                program, {.input = input, .output = Output::kLimitedFile, .fileSizeLimit = limit});
            const std::string what =
                "input " + std::to_string(n) + " into a file that ends " + cut.what;
            expectSame(result.out, expected.substr(0, limit),
                       what + ": the file holds the output up to the limit");
            expectWriteError(result, {"File too large"}, what);
        }
        // And with room for exactly the whole output, nothing fails.
        const RunResult result = runner::run(
            program,
            {.input = input, .output = Output::kLimitedFile, .fileSizeLimit = expected.size()});
        expectSuccess(result, expected,
                      "input " + std::to_string(n) + " into a file that just takes it");
    }
}

void writeErrorCases() {
    // Every write from the prompt on fails, or, where the reader goes or the
    // file may grow no further, those after its first megabyte (or the
    // limit given), with SIGPIPE ignored where there is one.
    struct Case {
        const char* what;
        std::string input;
        Output output;
        std::vector<std::string> reasons;
        std::size_t limit = 1 << 20;
    };
    std::vector<Case> cases = {
        {"a closed standard output", "100\n", Output::kClosed, {"Bad file descriptor"}},
        // The prompt is the first write to fail.
        {"a pipe whose reader went before the program started", "5\n", Output::kNoReader,
         kReaderGone},
        // Endless input: the program only ends because it stops on the error.
        {"a pipe whose reader has gone", "2147483647\n", Output::kReadPrefix, kReaderGone},
    };
    // What a file that may grow no further holds: the output up to its
    // limit. Past kLargeBlockAfter the writes are large, each starting at a
    // multiple of kFileBlock: cut at the end of one, a byte past it, and
    // inside one.
    std::string endless;
    if (runner::fileSizeLimitOffered()) {
        endless = kPrompt + kHeader + modelSeries(8000);
        const std::size_t edge = io::kLargeBlockAfter + 2 * io::kFileBlock;
        check::fixture(endless.size() > edge + io::kFileBlock,
                       "the model's 8000 terms reach past the cuts in the large writes");
        for (const std::size_t limit :
             {std::size_t{1} << 20, edge, edge + 1, edge + io::kFileBlock / 2}) {
            cases.push_back({"a file that may grow no further, with endless input",
                             "2147483647\n",
                             Output::kLimitedFile,
                             {"File too large"},
                             limit});
        }
    }
#ifdef _WIN32
    // Output that fails only at its close, as some file systems report a
    // failed write then: the C runtime's close says EBADF here.
    cases.push_back({"a standard output whose close fails",
                     "5\n",
                     Output::kUnclosable,
                     {"Bad file descriptor"}});
#endif
    if (!runner::fullDiskName().empty()) {
        cases.push_back({"a full disk", "100\n", Output::kFullDisk, {"No space left on device"}});
        cases.push_back(
            {"a full disk with no terms", "0\n", Output::kFullDisk, {"No space left on device"}});
    } else {
        std::cout << "write-errors: a full disk is not tried, this platform offers no device "
                     "that is always full\n";
    }
    // A write that the disk takes only in part, then one it refuses.
    if (!runner::smallDiskName().empty()) {
        cases.push_back({"a disk that fills during the output",
                         "10000\n",
                         Output::kFillingDisk,
                         {"No space left on device"}});
    } else {
        std::cout << "write-errors: a disk that fills is not tried, FIBONACCI_TEST_SMALL_DISK "
                     "names none\n";
    }
    for (const Case& c : cases) {
        runner::Launch launch = {.input = c.input,
                                 .output = c.output,
                                 .prefixBytes = 1 << 20,
                                 .fileSizeLimit = c.limit,
                                 .ignoreSigpipe = true};
#ifndef _WIN32
        // With endless input, a program that goes on after the failed write,
        // writing or computing terms, runs until killed: a bound on its
        // processor time, hundreds of times what a run here takes, kills it
        // within seconds, by SIGKILL, however loaded the machine.
        constexpr rlim_t kProcessorSeconds = 2;
        launch.limits.push_back({RLIMIT_CPU, kProcessorSeconds});
#endif
        const RunResult result = runner::run(program, std::move(launch));
        const std::string what = c.output == Output::kLimitedFile
                                     ? c.what + (" of " + std::to_string(c.limit) + " bytes")
                                     : c.what;
        expectWriteError(result, c.reasons, what);
        if (c.output == Output::kLimitedFile) {
            expectSame(result.out, endless.substr(0, c.limit),
                       what + ": the file holds the output up to the limit");
        }
#ifndef _WIN32
        expect(result.signal != SIGKILL,
               what + ": still running after " + std::to_string(kProcessorSeconds) +
                   " s of processor time, so it went on after the failed write");
#endif
    }

    if (runner::fileSizeLimitOffered()) {
        lastLineCases();
    } else {
        std::cout << "write-errors: output that fails in its last line is not tried, this "
                     "platform sets no limit on a file's size\n";
    }
}

// --help and --version answer only as the one argument; every other argument,
// and more than one, leaves the dialogue exactly as it is without arguments.
void argumentCases() {
    const auto given = [](std::vector<std::string> arguments, Output output = Output::kCaptured) {
        return runner::run(program,
                           {.arguments = std::move(arguments), .input = "5\n", .output = output});
    };

    // With input at hand: the usage comes instead of the dialogue.
    const RunResult help = given({"--help"});
    // The manual: the page man shows, or on Windows the text in the .zip.
#ifdef _WIN32
    const char* const manual = "MANUAL.txt";
#else
    const char* const manual = "man fibonacci\n";
#endif
    for (const std::string mention :
         {"Usage: fibonacci", "standard input", "echo 10 | fibonacci", "Exit status:\n  0  ",
          "\n  1  ", "\n  --help     show this help and exit\n",
          "\n  --version  show the version and exit\n", manual}) {
        expect(help.out.find(written(mention)) != std::string::npos,
               "--help should mention \"" + mention + "\", got \"" + help.out + "\"");
    }
    expect(
        help.out.ends_with(written("\n")) && help.out.find("Fibonacci Series") == std::string::npos,
        "--help should write the usage alone, got \"" + help.out + "\"");
    expectEndedWell(help, "--help");

    // The version is project()'s, given to this driver by the build; then the
    // holder and the licence, as in LICENSE.
    expectSuccess(given({"--version"}),
                  written("fibonacci " FIBONACCI_VERSION "\n"
                          "Copyright (c) 2026 The fibonacci project authors\n"
                          "License: MIT\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n"),
                  "--version");

    const std::vector<std::vector<std::string>> ignored = {
        {"foo"},
        {"--help", "--version"},
        {"--version", "foo"},
        {"--help", ""},  // an empty argument still counts
        {"-h"},
        {"--HELP"},
        {"--version=1"},
        {"--help x"},  // one argument, holding a space
    };
    for (const std::vector<std::string>& arguments : ignored) {
        std::string what = "ignored arguments:";
        for (const std::string& argument : arguments) {
            what += " \"" + argument + "\"";
        }
        expectSuccess(given(arguments), dialogueFor5(), what);
    }

    struct Failing {
        Output output;
        std::string reason;
    };
    std::vector<Failing> failing = {{Output::kClosed, "Bad file descriptor"}};
    if (!runner::fullDiskName().empty()) {
        failing.push_back({Output::kFullDisk, "No space left on device"});
    }
    for (const Failing& f : failing) {
        for (const std::string option : {"--help", "--version"}) {
            expectWriteError(given({option}, f.output), {f.reason},
                             option + " that cannot be written: " + f.reason);
        }
    }
}

// Compares a run's output with the model's for `count` terms byte for byte
// as it arrives, holding only the part of it at hand: the prompt and the
// series' header, one term and its space, or the last line.
class ModelComparison {
  public:
    explicit ModelComparison(long long count) : count_(count), part_(kPrompt + kHeader) {}

    void add(std::string_view piece) {
        while (!piece.empty() && difference_.empty()) {
            if (at_ == part_.size() && !nextPart()) {
                difference_ = "goes on past the model's output of " +
                              std::to_string(partStart_ + at_) +
                              " bytes: " + check::shown(piece.substr(0, 40));
                return;
            }
            const std::size_t length = std::min(piece.size(), part_.size() - at_);
            const std::string_view modelBytes = std::string_view(part_).substr(at_, length);
            if (piece.substr(0, length) != modelBytes) {
                const auto same = static_cast<std::size_t>(
                    std::mismatch(modelBytes.begin(), modelBytes.end(), piece.begin()).first -
                    modelBytes.begin());
                at_ += same;
                difference_ = differenceAt(piece.substr(same));
                return;
            }
            at_ += length;
            piece.remove_prefix(length);
        }
    }

    // Where the output parts from the model's, or empty when it is the
    // model's whole.
    std::string difference() const {
        if (!difference_.empty() || (index_ == count_ && at_ == part_.size())) {
            return difference_;
        }
        const std::string ended = "ends after " + std::to_string(partStart_ + at_) + " bytes, ";
        if (at_ == part_.size()) {
            return ended + "at the end of " + partName() + ", where the model's output goes on";
        }
        return ended + "where the model's output goes on " + where();
    }

  private:
    // Moves on to the next part of the model's output; false after its last.
    bool nextPart() {
        if (index_ == count_) {
            return false;
        }
        partStart_ += part_.size();
        at_ = 0;
        part_.clear();
        if (++index_ < count_) {
            terms_.appendNext(part_);
            part_ += ' ';
        } else {
            part_ = written(kCountText + std::to_string(count_) + "\n");
        }
        return true;
    }

    std::string partName() const {
        if (index_ < 0) {
            return "the prompt and the series' header";
        }
        return index_ < count_ ? "the term F(" + std::to_string(index_) + ")" : "the last line";
    }

    // Where the byte at at_ lies.
    std::string where() const {
        if (index_ < 0 || index_ == count_) {
            return "in " + partName();
        }
        const std::size_t digits = part_.size() - 1;
        return at_ == digits ? "in the space after " + partName()
                             : "in " + partName() + ", at its digit " + std::to_string(at_ + 1) +
                                   " of " + std::to_string(digits);
    }

    // The first difference, at at_, where `actual` is the output from there
    // on, in the piece at hand, shown after what both have before it.
    std::string differenceAt(std::string_view actual) const {
        const std::size_t from = at_ < 40 ? 0 : at_ - 40;
        const std::string both = part_.substr(from, at_ - from);
        return "differs from the model at byte " + std::to_string(partStart_ + at_) + ", " +
               where() + "\n  actual:   " + check::shown(both + std::string(actual.substr(0, 40))) +
               "\n  expected: " + check::shown(part_.substr(from, at_ - from + 40));
    }

    long long count_;
    ModelTerms terms_;
    long long index_ = -1;  // of the term at hand; -1 before the first, count_ at the last line
    std::string part_;
    std::size_t partStart_ = 0;  // the output's offset of the part's first byte
    std::size_t at_ = 0;         // how much of the part the output has matched
    std::string difference_;
};

// Into a pipe, its output after the prompt ends a byte short of an edge of
// the small blocks.
constexpr long long kShortOfEdge = 20425;

// The whole output of a run too long to hold, against the model's.
void longRunCase(long long n) {
    const std::string what = "input " + std::to_string(n);
    const std::size_t size = modelOutputSize(n);
    if (n == kShortOfEdge && runner::kNewline == "\n") {
        check::fixture((size - kPrompt.size()) % io::kSmallBlock == io::kSmallBlock - 1,
                       what + ": the model says it writes " + std::to_string(size) +
                           " bytes, which does not end a byte short of a block edge");
    }
    // Read no more than one byte past the expected size: a program that goes
    // on writing is stopped there by its reader going away.
    ModelComparison comparison(n);
    const RunResult result = runner::run(
        program, {.input = std::to_string(n) + "\n",
                  .output = Output::kReadPrefix,
                  .prefixBytes = size + 1,
                  .sink = [&comparison](std::string_view piece) { comparison.add(piece); }});
    const std::string difference = comparison.difference();
    expect(difference.empty(), what + ": " + difference);
    expectEndedWell(result, what);
}

// Whether the program's own code finds that the named kernel runs here; "auto",
// the program's own choice, always does.
bool runsHere(std::string_view kernel) {
    for (const kernels::Kernel each : kernels::kAllKernels) {
        if (kernel == kernels::name(each)) {
            return kernels::runsHere(each);
        }
    }
    return kernel == "auto";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string group = argc > 1 ? argv[1] : "";
    if (group == "runs-here" && argc == 3) {
        return runsHere(argv[2]) ? 0 : 77;
    }
    if (argc < 4 || (argc > 4) != (group == "long-runs")) {
        std::cerr << "usage: fibonacci_tests "
                     "dialogue|exact-terms|endless-input|write-errors|arguments PROGRAM KERNEL\n"
                     "       fibonacci_tests long-runs PROGRAM KERNEL INPUT...\n"
                     "       fibonacci_tests runs-here KERNEL\n";
        return 2;
    }
    program = argv[2];
    const std::string kernel = argv[3];
    if (!runsHere(kernel)) {
        std::cout << group << ": skipped, this processor does not run the " << kernel
                  << " kernel\n";
        return 77;
    }
    runner::prepare();
    checkModel();

    if (group == "dialogue") {
        dialogueCases();
    } else if (group == "exact-terms") {
        exactTermCases();
    } else if (group == "endless-input") {
        endlessInputCases();
    } else if (group == "write-errors") {
        writeErrorCases();
    } else if (group == "arguments") {
        argumentCases();
    } else if (group == "long-runs") {
        for (int k = 4; k < argc; ++k) {
            longRunCase(std::stoll(argv[k]));
        }
    } else {
        std::cerr << "unknown group " << group << '\n';
        return 2;
    }
    return check::report(group);
}
