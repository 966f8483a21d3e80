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
// exit status 77. long-runs runs the given inputs, each one of those whose
// output is known below (kLongRuns), and hashes the output as it arrives
// rather than holding it.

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
#include "sha256.hpp"
#include "standard_streams.hpp"

namespace {

using check::expect;
using check::expectSame;
using expected::dialogue;
using expected::dialogueFor5;
using expected::kCountText;
using expected::kHeader;
using expected::kPrompt;
using expected::written;

const char* program = nullptr;

// ---------------------------------------------------------------------------
// Running the program, through the platform's own calls (run_program.hpp)

using runner::Output;
using runner::RunResult;

// How a run ended, for a failure's text.
std::string howItEnded(const RunResult& result) {
    return "exit status " + std::to_string(result.exitStatus) + " (signal " +
           std::to_string(result.signal) + ")";
}

// A run that ended well: nothing on standard error, status 0.
void expectSuccess(const RunResult& result, const std::string& what) {
    expect(result.err.empty(),
           what + ": standard error should be empty, got \"" + result.err + "\"");
    expect(result.exitStatus == 0, what + ": " + howItEnded(result) + ", want status 0");
}

// A run that wrote everything: the whole output as given, nothing on standard
// error, status 0.
void expectDialogue(const RunResult& result, const std::string& expectedOut,
                    const std::string& what) {
    expectSame(result.out, expectedOut, what);
    expectSuccess(result, what);
}

// ---------------------------------------------------------------------------
// The expected terms, from the model written apart from the program
// (limb_model.hpp), converted to text per term.

using model::Limbs;

// Moves a pair of consecutive terms on by one: (F(k), F(k+1)) becomes
// (F(k+1), F(k+2)).
void advance(Limbs& current, Limbs& next) {
    current = model::add(std::move(current), next);
    std::swap(current, next);
}

// The first `count` terms, each followed by one space.
std::string modelSeries(long long count, std::vector<std::string>* terms = nullptr) {
    std::string series;
    Limbs current{0};
    Limbs next{1};
    for (long long k = 0; k < count; ++k) {
        const std::string term = model::toDecimal(current);
        series += term + ' ';
        if (terms != nullptr) {
            terms->push_back(term);
        }
        advance(current, next);
    }
    return series;
}

// What the model says of a run too long to build whole: the bytes of its
// series (each term and its space), the output's first `startBytes` bytes
// (fewer when the series ends sooner) and its last term.
struct ModelSummary {
    std::size_t seriesBytes = 0;
    std::string start;
    std::string lastTerm;
};

ModelSummary modelSummary(long long count, std::size_t startBytes) {
    ModelSummary summary;
    summary.start = kPrompt + kHeader;
    Limbs current{0};
    Limbs next{1};
    for (long long k = 0; k < count; ++k) {
        summary.seriesBytes += model::digitCount(current) + 1;
        if (summary.start.size() < startBytes) {
            summary.start += model::toDecimal(current) + ' ';
        }
        if (k == count - 1) {
            summary.lastTerm = model::toDecimal(current);
            break;
        }
        advance(current, next);
    }
    summary.start.resize(std::min(summary.start.size(), startBytes));
    return summary;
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
    std::vector<std::string> terms;
    modelSeries(kPublished.back().first, &terms);
    for (const auto& [n, last] : kPublished) {
        check::fixture(
            terms[static_cast<std::size_t>(n - 1)] == last,
            "the model's term for input " + std::to_string(n) + " is not the published " + last);
    }
    const ModelSummary summary = modelSummary(kPublished.back().first, 0);
    check::fixture(summary.lastTerm == kPublished.back().second,
                   "the model's summary of input 1001 ends in another term than the published");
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
        expectDialogue(result, dialogue("0 1 1 2 3 5 8 ", 7), c.what);
        expectSame(result.inputLeft, c.after, c.what + std::string(": what the next reader gets"));
    }
#ifndef _WIN32
    // Past 2 GiB, which 32-bit offsets cannot reach: the number after a hole.
    const long long far = 3LL << 30;
    std::ofstream(file, std::ios::binary).seekp(far) << "7 rest\n";
    const RunResult result = runner::run(program, {.inputFile = file.string(), .inputOffset = far});
    expectDialogue(result, dialogue("0 1 1 2 3 5 8 ", 7), "past 2 GiB of input");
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
        expectDialogue(runner::run(program, {.input = c.input}), dialogue(c.series, c.count),
                       c.what);
    }

    // A user types the number once the prompt shows, so the prompt must be
    // written out before the program waits for input, however its output is
    // buffered.
    const RunResult result =
        runner::run(program, {.input = "3\n", .outputBeforeInput = kPrompt.size()});
    expect(!result.waitedInVain, "the prompt should show before the program waits for input");
    expectDialogue(result, dialogue("0 1 1 ", 3), "a number typed after the prompt");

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
        expectDialogue(runner::run(program, {.input = std::to_string(n) + "\n"}),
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
    expectDialogue(runner::run(program, {.input = std::to_string(onePast) + "\n"}), expected, what);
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
        expectDialogue(result, expected,
                       "input " + std::to_string(n) + " into a file that just takes it");
    }
}

void writeErrorCases() {
    // Every write from the prompt on fails, or, where the reader goes, those
    // after its first megabyte, with SIGPIPE ignored where there is one.
    struct Case {
        const char* what;
        std::string input;
        Output output;
        std::vector<std::string> reasons;
    };
    std::vector<Case> cases = {
        {"a closed standard output", "100\n", Output::kClosed, {"Bad file descriptor"}},
        // The prompt is the first write to fail.
        {"a pipe whose reader went before the program started", "5\n", Output::kNoReader,
         kReaderGone},
        // Endless input: the program only ends because it stops on the error.
        {"a pipe whose reader has gone", "2147483647\n", Output::kReadPrefix, kReaderGone},
    };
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
        expectWriteError(runner::run(program, {.input = c.input,
                                               .output = c.output,
                                               .prefixBytes = 1 << 20,
                                               .ignoreSigpipe = true}),
                         c.reasons, c.what);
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
    for (const std::string mention : {"Usage: fibonacci", "standard input", "echo 10 | fibonacci",
                                      "Exit status:\n  0  ", "\n  1  ", manual}) {
        expect(help.out.find(written(mention)) != std::string::npos,
               "--help should mention \"" + mention + "\", got \"" + help.out + "\"");
    }
    expect(
        help.out.ends_with(written("\n")) && help.out.find("Fibonacci Series") == std::string::npos,
        "--help should write the usage alone, got \"" + help.out + "\"");
    expectSuccess(help, "--help");

    // The version is project()'s, given to this driver by the build; then the
    // holder and the licence, as in LICENSE.
    expectDialogue(given({"--version"}),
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
        expectDialogue(given(arguments), dialogueFor5(), what);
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

// Outputs too long to hold, known by their size and SHA-256 digest: that of
// everything before the last line, the same on every platform, and that of
// the whole output where a line ends in "\n" alone. The whole digests are
// those of the program's output and of Python's own integers' alike (hashed
// apart from the program); the output is at least 1 GB from 100000 terms on.
struct LongRun {
    long long input;
    std::size_t size;  // with "\n" line ends
    const char* seriesDigest;
    const char* wholeDigest;
    // F(n - 1)'s digits, by Binet's formula: floor((n - 1) log10(phi) - log10(sqrt 5)) + 1.
    std::size_t lastTermDigits;
};
// Into a pipe, its output after the prompt ends a byte short of an edge of
// the small blocks.
constexpr long long kShortOfEdge = 20425;

const LongRun kLongRuns[] = {
    {kShortOfEdge, 43614234, "8b83970c27d763bfc8d74bf4b3655d099849debc88d3850b83062e7bf50d5899",
     "2c0618df1777cb17d99ca4715af440c94d1235e9d69c5ff07817bc031b9d24d0", 4269},
    {33000, 113828362, "237fba12cc5669ee5419ed2a113e618911b9097923eb7055e93ac10aed207b44",
     "3fa60188981053fea8144e6abf6edbf37641f39b6b1793f7ff414730b7b4dc81", 6897},
    {40000, 167232026, "d2b0f4322b45ff18f58996cbcce557143609d8bd535aa1a70189fd90c5b9f9a5",
     "e5d5cc99d2215b65aa28183610d06ccee7b6220d3cee0cb2960146d492c8196e", 8359},
    {100000, 1045042877, "536aea1fefdb9cd50b90abd922419b7e13a49927c26e669145e4c8dcf94d7b3e",
     "e7706769c2e936044ede8155c1ff739c2eae82c029c05d551b46a3329a9d75d5", 20899},
};

// Reads a run's output as it arrives, keeping its first and last bytes and
// hashing it all, and everything before `seriesBytes` apart.
class OutputDigest {
  public:
    OutputDigest(std::size_t startBytes, std::size_t seriesBytes, std::size_t tailBytes)
        : startBytes_(startBytes), seriesBytes_(seriesBytes), tailBytes_(tailBytes) {}

    void add(std::string_view piece) {
        if (start_.size() < startBytes_) {
            start_ += piece.substr(0, startBytes_ - start_.size());
        }
        tail_ += piece;
        if (tail_.size() > 2 * tailBytes_) {
            tail_.erase(0, tail_.size() - tailBytes_);
        }
        if (received_ <= seriesBytes_ && seriesBytes_ - received_ <= piece.size()) {
            const std::size_t before = seriesBytes_ - received_;
            whole_.add(piece.substr(0, before));
            sha256::Hasher series = whole_;
            seriesDigest_ = series.hex();
            piece.remove_prefix(before);
            received_ += before;
        }
        whole_.add(piece);
        received_ += piece.size();
    }

    const std::string& start() const {
        return start_;
    }
    std::string tail() const {
        return tail_.substr(tail_.size() - std::min(tail_.size(), tailBytes_));
    }
    // Empty when the output ended before the series did.
    const std::string& seriesDigest() const {
        return seriesDigest_;
    }
    std::string wholeDigest() {
        return whole_.hex();
    }

  private:
    std::size_t startBytes_;
    std::size_t seriesBytes_;
    std::size_t tailBytes_;
    std::size_t received_ = 0;
    std::string start_;
    std::string tail_;
    sha256::Hasher whole_;
    std::string seriesDigest_;
};

// The whole output of a run too long to hold, hashed as it arrives, with
// its size, first bytes, last term and last line against the model.
void longRunCase(long long n) {
    const std::string what = "input " + std::to_string(n);
    const auto* const known = std::find_if(std::begin(kLongRuns), std::end(kLongRuns),
                                           [n](const LongRun& run) { return run.input == n; });
    check::fixture(known != std::end(kLongRuns), what + ": no known output for it");
    const std::string lastLine = written(kCountText + std::to_string(n) + "\n");
    const ModelSummary model = modelSummary(n, 1 << 20);
    const std::size_t seriesEnd = kPrompt.size() + kHeader.size() + model.seriesBytes;
    const std::size_t size = seriesEnd + lastLine.size();

    // Read no more than one byte past the expected size: a program that goes
    // on writing is stopped there by its reader going away.
    OutputDigest digest(model.start.size(), seriesEnd, model.lastTerm.size() + 2 + lastLine.size());
    const RunResult result =
        runner::run(program, {.input = std::to_string(n) + "\n",
                              .output = Output::kReadPrefix,
                              .prefixBytes = size + 1,
                              .sink = [&digest](std::string_view piece) { digest.add(piece); }});
    expectSuccess(result, what);
    expect(result.outBytes == size, what + ": " + std::to_string(result.outBytes) +
                                        " bytes written, want " + std::to_string(size));

    // The model agrees with what is known of the output, and the output with
    // the model where the model can say it at little cost: its first bytes,
    // its last term and its last line.
    const std::size_t sizeWithNewlines =
        seriesEnd + kCountText.size() + std::to_string(n).size() + 1;
    check::fixture(
        sizeWithNewlines == known->size && model.lastTerm.size() == known->lastTermDigits,
        what + ": the model gives " + std::to_string(sizeWithNewlines) + " bytes, the last term " +
            std::to_string(model.lastTerm.size()) + " digits; the table says " +
            std::to_string(known->size) + " and " + std::to_string(known->lastTermDigits));
    if (n == kShortOfEdge && runner::kNewline == "\n") {
        check::fixture((size - kPrompt.size()) % io::kSmallBlock == io::kSmallBlock - 1,
                       what + ": the model says it writes " + std::to_string(size) +
                           " bytes, which does not end a byte short of a block edge");
    }
    expectSame(digest.start(), model.start, what + ": its first bytes against the model");
    expectSame(digest.tail(), " " + model.lastTerm + " " + lastLine,
               what + ": its last term and last line against the model");
    expect(digest.seriesDigest() == known->seriesDigest,
           what + ": SHA-256 of everything before the last line is " + digest.seriesDigest() +
               ", want " + known->seriesDigest);
    if (runner::kNewline == "\n") {
        const std::string whole = digest.wholeDigest();
        expect(whole == known->wholeDigest,
               what + ": SHA-256 of the whole output is " + whole + ", want " + known->wholeDigest);
    }
}

void longRunCases(const std::vector<long long>& inputs) {
    // The hash is checked before the program's output is judged by it.
    check::fixture(sha256::selfCheck(), "SHA-256 does not give the published digests");
    for (const long long n : inputs) {
        longRunCase(n);
    }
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
        std::vector<long long> inputs;
        for (int k = 4; k < argc; ++k) {
            inputs.push_back(std::stoll(argv[k]));
        }
        longRunCases(inputs);
    } else {
        std::cerr << "unknown group " << group << '\n';
        return 2;
    }
    return check::report(group);
}
