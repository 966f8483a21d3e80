// The program at the edges of its standard descriptors, on POSIX systems:
// input that fails or is not ready yet, output that is not ready, refuses
// large writes or cannot take the prompt, calls that a signal interrupts, and
// memory that runs out. Each case stages the descriptors itself, as a parent
// process, a shell or an earlier program can leave them.
//
//   fibonacci_descriptor_tests GROUP PROGRAM CAPPED_PROGRAM [sanitized]
//
// GROUP is reads, writes or memory. CAPPED_PROGRAM is the program built with
// allocation_cap.cpp, whose allocations fail past a size the test sets.
// "sanitized" says the builds run under the sanitizers, whose allocator the
// memory cases would measure instead of the program's.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "check.hpp"
#include "run_program_posix.hpp"
#include "standard_streams.hpp"

namespace {

using check::expect;
using check::expectSame;
using namespace std::chrono_literals;

const char* program = nullptr;
const char* cappedProgram = nullptr;

const std::string kPrompt = "Enter the number of terms: ";

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(2);
}

// ---------------------------------------------------------------------------
// Descriptors and processes, through the POSIX runner (run_program_posix.hpp).
// Every descriptor the driver makes is a runner::Descriptor, closed on exec,
// so that a program gets only the three it is given, and closed by its owner.

using runner::Descriptor;
using runner::kClosed;
using runner::Launch;
using runner::makePipe;
using runner::Pipe;
using runner::readToEnd;
using runner::RunResult;
using runner::Stream;

// Standard output or error as a pipe the driver reads to its end.
constexpr runner::Standard kCapture = runner::kPipe;

void setNonBlocking(const Descriptor& descriptor) {
    fcntl(descriptor.get(), F_SETFL, fcntl(descriptor.get(), F_GETFL) | O_NONBLOCK);
}

// A second descriptor for the same open file, for a program to be given.
Descriptor duplicate(const Descriptor& descriptor) {
    return Descriptor(fcntl(descriptor.get(), F_DUPFD_CLOEXEC, 0));
}

Descriptor opened(const char* name, int flags) {
    Descriptor descriptor(open(name, flags | O_CLOEXEC));
    if (!descriptor) {
        die(name);
    }
    return descriptor;
}

Descriptor devNull() {
    return opened("/dev/null", O_WRONLY);
}

bool isNonBlocking(const Descriptor& descriptor) {
    return (fcntl(descriptor.get(), F_GETFL) & O_NONBLOCK) != 0;
}

void writeAll(const Descriptor& descriptor, const std::string& text) {
    if (write(descriptor.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        die("write");
    }
}

// A pipe holding `text` and then its end.
Descriptor inputOf(const std::string& text) {
    Pipe input = makePipe();
    writeAll(input.write, text);
    return std::move(input.read);
}

// Runs the program: its command, what it gets as standard input, output and
// error (each a descriptor handed over, kClosed or kCapture), and settings
// (NAME=value) added to its environment. `meanwhile` runs once it has started,
// before its output is read. One still running after `limit` is killed.
RunResult runWithin(Launch launch, const std::function<void()>& meanwhile = {},
                    std::chrono::milliseconds limit = 60s) {
    launch.timeLimit = limit;
    return runner::run(std::move(launch), meanwhile);
}

std::string dialogueFor5() {
    return kPrompt + "Fibonacci Series: 0 1 1 2 3 \nTotal Step Count: 5\n";
}

std::string how(const RunResult& result) {
    return result.timedOut ? "still running at the time limit"
                           : "exit status " + std::to_string(result.exitStatus) + ", signal " +
                                 std::to_string(result.signal);
}

void expectSuccess(const RunResult& outcome, const std::string& expectedOut,
                   const std::string& what) {
    expectSame(outcome.out, expectedOut, what);
    expectSame(outcome.err, "", what + ": standard error");
    expect(outcome.exitStatus == 0, what + ": " + how(outcome) + ", want status 0");
}

// A run that stopped on a failure: standard output `expectedOut` (when
// captured), the one line `line` on standard error, status 1.
void expectFailure(const RunResult& outcome, const std::string& expectedOut,
                   const std::string& line, const std::string& what) {
    expectSame(outcome.out, expectedOut, what);
    expectSame(outcome.err, "fibonacci: " + line + "\n", what + ": standard error");
    expect(outcome.exitStatus == 1, what + ": " + how(outcome) + ", want status 1");
}

// The whole output of an ordinary run, into a pipe: the other test groups
// check it against independent models, so here it is what nothing may be
// lost from.
std::string ordinaryOutput(int terms) {
    return runWithin({{program}, inputOf(std::to_string(terms) + "\n"), kCapture, kClosed}).out;
}

// An unnamed temporary file, open for reading and writing, holding `text`,
// its offset at the start.
Descriptor temporaryFile(const std::string& text = "") {
    char path[] = "/tmp/fibonacci-file-XXXXXX";
    Descriptor file(mkostemp(path, O_CLOEXEC));
    if (!file) {
        die("mkstemp");
    }
    unlink(path);
    writeAll(file, text);
    lseek(file.get(), 0, SEEK_SET);
    return file;
}

// Everything in a file, from its start.
std::string contentsOf(const Descriptor& file) {
    lseek(file.get(), 0, SEEK_SET);
    return readToEnd(file);
}

struct SocketPair {
    Descriptor first;
    Descriptor second;
};

SocketPair socketPair(int type) {
    int sockets[2];
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sockets) != 0) {
        die("socketpair");
    }
    return {Descriptor(sockets[0]), Descriptor(sockets[1])};
}

// A blocking stream socket pair whose `option` timeout (SO_RCVTIMEO or
// SO_SNDTIMEO) is set to 1 s on the first end, the one a program gets.
SocketPair socketsWithTimeout(int option) {
    SocketPair sockets = socketPair(SOCK_STREAM);
    const timeval second = {1, 0};
    setsockopt(sockets.first.get(), SOL_SOCKET, option, &second, sizeof second);
    return sockets;
}

// ---------------------------------------------------------------------------
// Interrupted calls, through strace's fault injection, which makes a chosen
// system call fail with EINTR without running it, as if a signal had come.

bool straceWorks() {
    static const bool works = [] {
        return runWithin({{"strace", "-o", "/dev/null", "true"}, kClosed, kClosed, kClosed})
                   .exitStatus == 0;
    }();
    return works;
}

// The program under strace with `options`. A sanitizer build's leak checker
// cannot run under a tracer, so it is left out there.
Launch traced(const std::vector<std::string>& options, Stream in, Stream out, Stream err) {
    std::vector<std::string> command = {"strace"};
    command.insert(command.end(), options.begin(), options.end());
    command.emplace_back(program);
    return {
        command, std::move(in), std::move(out), std::move(err), {"ASAN_OPTIONS=detect_leaks=0"}};
}

bool skipUnlessStrace(const std::string& what) {
    if (straceWorks()) {
        return false;
    }
    std::cout << "skipped, strace is missing or cannot trace here: " << what << '\n';
    return true;
}

// A run of the program under strace with `options`, and what strace logged.
struct Traced {
    RunResult run;
    std::string log;
};

Traced tracedRun(const std::vector<std::string>& options, Stream in, Stream out, Stream err,
                 const std::function<void()>& meanwhile = {}) {
    char name[] = "/tmp/fibonacci-trace-XXXXXX";
    const Descriptor log(mkostemp(name, O_CLOEXEC));  // strace opens the log by its name
    if (!log) {
        die("mkstemp");
    }
    std::vector<std::string> all = {"-o", name};
    all.insert(all.end(), options.begin(), options.end());
    Traced result = {
        runWithin(traced(all, std::move(in), std::move(out), std::move(err)), meanwhile), ""};
    result.log = readToEnd(log);
    unlink(name);
    return result;
}

std::string traceLog(const std::vector<std::string>& options, Stream in, Stream out, Stream err,
                     const std::function<void()>& meanwhile = {}) {
    return tracedRun(options, std::move(in), std::move(out), std::move(err), meanwhile).log;
}

// Which of the program's calls named `call` ("read" or "write") is its
// `nth` on `descriptor`, counted as strace counts the calls to inject a fault
// into, in a run with `input` and its output into /dev/null; 0 if there is
// none. The sanitizers' runtime makes such calls of its own: it reads files
// before main, and writes to a pipe to probe memory it checks.
int callNumber(const std::string& call, int descriptor, int nth, const std::string& input) {
    std::istringstream lines(traceLog({"-e", "trace=" + call}, inputOf(input), devNull(), kClosed));
    const std::string named = call + "(";
    const std::string on = named + std::to_string(descriptor) + ",";
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(named, 0) == 0) {
            ++count;
            if (line.rfind(on, 0) == 0 && --nth == 0) {
                return count;
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The groups

// Waits for the program to end, up to `limit`; whether it has.
bool endsWithin(runner::Process& process, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!runner::hasEnded(process)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void readCases() {
    // A read that fails ends the run with the read's own error: nothing after
    // the prompt, status 1.
    expectFailure(runWithin({{program}, kClosed, kCapture, kCapture}), kPrompt,
                  "read error: Bad file descriptor", "a closed standard input");
    expectFailure(runWithin({{program}, opened(".", O_RDONLY | O_DIRECTORY), kCapture, kCapture}),
                  kPrompt, "read error: Is a directory", "a directory as standard input");

    // A terminal that hangs up after the first digits of "100" arrived: the
    // next read fails with EIO. The number must not be taken as 10.
    Descriptor terminal(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal || grantpt(terminal.get()) != 0 || unlockpt(terminal.get()) != 0) {
        die("posix_openpt");
    }
    Descriptor user = opened(ptsname(terminal.get()), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(user.get(), &raw);
    cfmakeraw(&raw);  // every byte goes through at once, not line by line
    tcsetattr(user.get(), TCSANOW, &raw);
    writeAll(terminal, "10");
    expectFailure(runWithin({{program}, std::move(user), kCapture, kCapture},
                            [&] {
                                std::this_thread::sleep_for(200ms);
                                terminal.reset();
                            }),
                  kPrompt, "read error: Input/output error",
                  "a terminal that hangs up after the first digits");

    // A blocking input whose owner gave reads a time limit: a read that runs
    // out of it is an error, not a reason to wait on.
    SocketPair timed = socketsWithTimeout(SO_RCVTIMEO);
    expectFailure(runWithin({{program}, std::move(timed.first), kCapture, kCapture}, {}, 10s),
                  kPrompt, "read error: Resource temporarily unavailable",
                  "a blocking socket with a receive timeout and no input");

    // A non-blocking input with nothing in it yet is waited on until the
    // number comes, whether its writer then closes its end or stays, and its
    // flags are left as they were: the open pipe is shared with this driver.
    // A wait for the wrong readiness would end only with the writer's end.
    for (const bool writerStays : {false, true}) {
        const std::string what = std::string("a non-blocking input whose number comes late, ") +
                                 (writerStays ? "its writer still open" : "then its end");
        Pipe later = makePipe();
        setNonBlocking(later.read);
        runner::Process process = runner::start({.command = {program},
                                                 .in = duplicate(later.read),
                                                 .out = kCapture,
                                                 .err = kCapture,
                                                 .timeLimit = 60s});
        std::this_thread::sleep_for(200ms);
        writeAll(later.write, "5\n");
        if (!writerStays) {
            later.write.reset();
        }
        const bool answered = endsWithin(process, 10s);
        later.write.reset();
        expectSuccess(runner::finish(process), dialogueFor5(), what);
        expect(answered, what + ": still running 10 s after the number came");
        expect(isNonBlocking(later.read), what + ": the input is still non-blocking after the run");
    }

    // From a regular file, the bytes read past the number are handed back:
    // the next reader of the same open file starts right after it.
    const Descriptor input = temporaryFile("7 and more\nsecond line\n");
    const RunResult fromFile = runWithin({{program}, duplicate(input), devNull(), kCapture});
    expectSuccess(fromFile, "", "input from a file");
    expectSame(readToEnd(input), " and more\nsecond line\n",
               "the input file is left right after the number");

    // Standard input and output one open file, read and written, as a shell's
    // "<>file >&0" leaves them: the prompt goes over the file's start, the
    // number is read after it, and the terms are written after what was read.
    // The offset is then the output's, so nothing may be handed back: the next
    // writer of the same open file starts right after the output.
    const Descriptor both = temporaryFile(std::string(kPrompt.size(), ' ') + "5 rest\n");
    const RunResult sharing = runWithin({{program}, duplicate(both), duplicate(both), kCapture});
    writeAll(both, "TAIL\n");
    expectSuccess(sharing, "", "input and output one read/write file");
    expectSame(contentsOf(both),
               kPrompt + "5 rest\n" + dialogueFor5().substr(kPrompt.size()) + "TAIL\n",
               "input and output one read/write file, then the next writer: the file");

    // Reads that a signal interrupts are made again.
    if (!skipUnlessStrace("interrupted reads")) {
        const int first = callNumber("read", 0, 1, "5\n");
        expect(first > 0, "strace shows the program reading its standard input");
        const std::string twice = "inject=read:error=EINTR:when=" + std::to_string(first) + ".." +
                                  std::to_string(first + 1);
        expectSuccess(
            runWithin(traced({"-o", "/dev/null", "-e", twice}, inputOf("5\n"), kCapture, kCapture)),
            dialogueFor5(), "the first two reads of the input interrupted");
    }
}

// The sizes of the program's writes to standard output, as strace sees them,
// for input 20000 (41.8 MB) into `out`; `meanwhile` reads it where it must.
std::vector<std::size_t> outputWriteSizes(Descriptor out, const std::function<void()>& meanwhile) {
    std::istringstream lines(traceLog({"-e", "trace=write", "-s", "0"}, inputOf("20000\n"),
                                      std::move(out), kClosed, meanwhile));
    std::vector<std::size_t> sizes;
    for (std::string line; std::getline(lines, line);) {
        std::size_t size = 0;
        if (std::sscanf(line.c_str(), "write(1, %*[^)]) = %zu", &size) == 1) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

// The block size follows what the output is: where a reader drains it (a
// pipe, a socket), the small block; a file or a device takes the large one
// once the output has passed kLargeBlockAfter. The prompt goes first, alone,
// and whatever is left last.
void blockSizeCases() {
    struct Sink {
        const char* what;
        Descriptor out;
        Descriptor reader;  // the end the driver reads, if any
        std::size_t block;
    };
    Pipe pipe = makePipe();
    SocketPair sockets = socketPair(SOCK_STREAM);
    Sink sinks[] = {
        {"a pipe", std::move(pipe.write), std::move(pipe.read), io::kSmallBlock},
        {"a socket", std::move(sockets.second), std::move(sockets.first), io::kSmallBlock},
        {"a regular file", temporaryFile(), Descriptor(), io::kLargeBlock},
        {"/dev/null", devNull(), Descriptor(), io::kLargeBlock},
    };
    for (Sink& sink : sinks) {
        const std::vector<std::size_t> sizes = outputWriteSizes(std::move(sink.out), [&] {
            if (sink.reader) {
                readToEnd(sink.reader);
                sink.reader.reset();
            }
        });
        std::vector<std::size_t> expected = {kPrompt.size()};
        std::size_t total = 41818520 - kPrompt.size();
        for (std::size_t block = io::kSmallBlock, written = 0; total > block;
             block = written < io::kLargeBlockAfter ? io::kSmallBlock : sink.block) {
            expected.push_back(block);
            total -= block;
            written += block;
        }
        expected.push_back(total);
        expect(sizes == expected, std::string(sink.what) + ": " + std::to_string(sizes.size()) +
                                      " writes, want " + std::to_string(expected.size()) +
                                      ": the prompt, blocks of " + std::to_string(sink.block) +
                                      " bytes after the first, and the rest");
    }
}

void writeCases() {
    // A prompt that cannot be written ends the run at once, with that write's
    // own error, while the input stays open and silent: nobody would see the
    // answer, so there is nothing to wait for.
    struct Unwritable {
        const char* what;
        const char* input;  // a silent pipe unless given
        const char* output;
        const char* line;
    };
    const Unwritable unwritable[] = {
        {"a closed standard output", nullptr, nullptr, "write error: Bad file descriptor"},
        {"a full disk", nullptr, "/dev/full", "write error: No space left on device"},
        {"a full disk and a directory as input", ".", "/dev/full",
         "write error: No space left on device"},
    };
    for (const Unwritable& c : unwritable) {
        const Pipe silent = makePipe();
        Descriptor input = c.input != nullptr ? opened(c.input, O_RDONLY) : duplicate(silent.read);
        Stream output = kClosed;
        if (c.output != nullptr) {
            output = opened(c.output, O_WRONLY);
        }
        const RunResult outcome =
            runWithin({{program}, std::move(input), std::move(output), kCapture}, {}, 10s);
        expectFailure(outcome, "", c.line, std::string("the prompt into ") + c.what);
    }

    const std::string expected = ordinaryOutput(10000);  // 10.4 MB, many blocks of either size

    // A non-blocking output whose reader comes late: the program waits for
    // room instead of losing the rest, and leaves the pipe non-blocking. The
    // driver keeps a writing end of its own until the reader comes.
    Pipe late = makePipe();
    setNonBlocking(late.write);
    bool stillNonBlocking = false;
    std::string received;
    const RunResult lateRun =
        runWithin({{program}, inputOf("10000\n"), duplicate(late.write), kClosed}, [&] {
            std::this_thread::sleep_for(200ms);
            stillNonBlocking = isNonBlocking(late.write);
            late.write.reset();
            received = readToEnd(late.read);
        });
    expectSame(received, expected, "a non-blocking output read late");
    expect(lateRun.exitStatus == 0, "a non-blocking output read late: " + how(lateRun));
    expect(stillNonBlocking, "the output is still non-blocking during the run");

    // A datagram socket fails a write larger than the largest datagram it
    // can hold with EMSGSIZE: the program halves the write until it is taken,
    // and goes on in that size. With the socket's own buffer, and one of 4 KiB.
    for (const int buffer : {0, 4096}) {
        const std::string what = "a datagram socket as output" +
                                 std::string(buffer > 0 ? " with a 4 KiB send buffer" : "");
        SocketPair sockets = socketPair(SOCK_DGRAM);
        if (buffer > 0) {
            setsockopt(sockets.second.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        }
        runner::Process sender =
            runner::start({{program}, inputOf("10000\n"), std::move(sockets.second), kClosed});
        std::string datagrams;
        std::vector<std::size_t> sizes;
        std::vector<char> datagram(1 << 20);
        for (bool ended = false;;) {
            const ssize_t got =
                recv(sockets.first.get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
            if (got > 0) {
                datagrams.append(datagram.data(), static_cast<std::size_t>(got));
                sizes.push_back(static_cast<std::size_t>(got));
            } else if (ended) {
                break;  // it has ended and every datagram it sent is in
            } else {
                ended = runner::hasEnded(sender);
                pollfd ready = {sockets.first.get(), POLLIN, 0};
                poll(&ready, 1, ended ? 0 : 100);
            }
        }
        sockets.first.reset();
        const RunResult sent = runner::finish(sender);
        expect(sent.exitStatus == 0, what + ": " + how(sent) + ", want status 0");
        expectSame(datagrams, expected, what);
        // Past the prompt, every datagram but the last has the one size taken.
        const bool oneSize =
            sizes.size() > 2 && std::all_of(sizes.begin() + 2, sizes.end() - 1,
                                            [&](std::size_t size) { return size == sizes[1]; });
        expect(oneSize && sizes[1] >= 1024,
               what + ": " + std::to_string(sizes.size()) + " datagrams, the second of " +
                   std::to_string(sizes.size() > 1 ? sizes[1] : 0) +
                   " bytes; want all but the prompt and the last of one size, 1 KiB or more");
    }

    // A blocking output whose owner gave writes a time limit, and which
    // nobody reads: a write that runs out of it is an error.
    SocketPair timed = socketsWithTimeout(SO_SNDTIMEO);
    expectFailure(
        runWithin({{program}, inputOf("10000\n"), std::move(timed.first), kCapture}, {}, 10s), "",
        "write error: Resource temporarily unavailable",
        "a blocking socket with a send timeout, never read");

    if (skipUnlessStrace("interrupted writes and waits, a write that takes nothing, the error "
                         "line's single write")) {
        return;
    }
    // Every other write interrupted by a signal, from the prompt on.
    const std::string smaller = ordinaryOutput(3000);
    expectSuccess(runWithin(traced({"-o", "/dev/null", "-e", "inject=write:error=EINTR:when=1+2"},
                                   inputOf("3000\n"), kCapture, kCapture)),
                  smaller, "every other write interrupted");

    // A non-blocking output whose reader comes late, its wait for room
    // interrupted by a signal every other time, from the first: the program
    // waits again. strace must show such a wait, or nothing was tried. Some
    // systems have only ppoll ("?" lets strace skip a call the system lacks).
    Pipe waited = makePipe();
    setNonBlocking(waited.write);
    std::string drained;
    Traced interrupted =
        tracedRun({"-e", "trace=?poll,?ppoll", "-e", "inject=?poll,?ppoll:error=EINTR:when=1+2"},
                  inputOf("3000\n"), duplicate(waited.write), kCapture, [&] {
                      std::this_thread::sleep_for(200ms);
                      waited.write.reset();
                      drained = readToEnd(waited.read);
                  });
    interrupted.run.out = drained;
    expectSuccess(interrupted.run, smaller, "a non-blocking output whose waits are interrupted");
    expect(interrupted.log.find("= -1 EINTR (Interrupted system call) (INJECTED)") !=
               std::string::npos,
           "a non-blocking output whose waits are interrupted: strace interrupted no wait; it "
           "saw:\n" +
               interrupted.log.substr(0, 2000));

    // A write that takes nothing, in the middle of the output (the third to
    // standard output: after the prompt and one block), is an error: the
    // output stops there, rather than going on without that block.
    const int at = callNumber("write", 1, 3, "3000\n");
    expect(at > 0, "strace shows the program writing its standard output three times");
    const std::string third = "inject=write:retval=0:when=" + std::to_string(at);
    expectFailure(
        runWithin(traced({"-o", "/dev/null", "-e", third}, inputOf("3000\n"), kCapture, kCapture)),
        smaller.substr(0, kPrompt.size() + io::kSmallBlock), "write error: Input/output error",
        "a write in the middle that takes nothing");

    // The error line goes out in one write, so that no other process's text
    // on a shared standard error can land inside it.
    const std::string trace = traceLog({"-e", "trace=write", "-s", "200"}, inputOf("5\n"),
                                       opened("/dev/full", O_WRONLY), devNull());
    expect(
        trace.find(R"(write(2, "fibonacci: write error: No space left on device\n", 48) = 48)") !=
            std::string::npos,
        "the error line is one write of the whole line; strace saw:\n" + trace);

    blockSizeCases();
}

void memoryCases() {
    const std::string expected = ordinaryOutput(10000);
    // The capped build, input 10000, into a regular file: the output that
    // takes the large block. Its `out` is what the file holds.
    const auto cappedIntoFile = [](const char* cap) {
        const Descriptor file = temporaryFile();
        RunResult result = runWithin({{cappedProgram},
                                      inputOf("10000\n"),
                                      duplicate(file),
                                      kCapture,
                                      {std::string("FIBONACCI_TEST_ALLOCATION_CAP=") + cap}});
        result.out = contentsOf(file);
        return result;
    };

    // Without memory for the 256 KiB block, the output keeps its small block
    // and nothing is lost.
    expectSuccess(cappedIntoFile("131072"), expected, "no memory for the large output block");

    // With memory for the large block and the terms at 4 MiB of output, but
    // not for the terms of 10000 beside it (256 KiB and 12 KiB): the block
    // gives way and the run goes on whole.
    expectSuccess(cappedIntoFile("274432"), expected, "the large block gives way to the terms");

    // When the terms outgrow memory (past 2 KiB, near term 4,900), the run
    // ends with a message after the whole terms so far.
    const RunResult cut = runWithin({{cappedProgram},
                                     inputOf("10000\n"),
                                     kCapture,
                                     kCapture,
                                     {"FIBONACCI_TEST_ALLOCATION_CAP=2048"}});
    expect(cut.out.size() > kPrompt.size() && cut.out.size() < expected.size() &&
               expected.compare(0, cut.out.size(), cut.out) == 0 && cut.out.back() == ' ',
           "terms past memory: the output should be the whole terms before it, got " +
               std::to_string(cut.out.size()) + " bytes");
    expectSame(cut.err, "fibonacci: out of memory\n", "terms past memory: standard error");
    expect(cut.exitStatus == 1, "terms past memory: " + how(cut) + ", want status 1");
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): std::terminate reports it, and the test fails
int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::cerr << "usage: fibonacci_descriptor_tests reads|writes|memory PROGRAM "
                     "CAPPED_PROGRAM [sanitized]\n";
        return 2;
    }
    const std::string group = argv[1];
    program = argv[2];
    cappedProgram = argv[3];
    const bool sanitized = argc == 5 && std::string(argv[4]) == "sanitized";
    runner::prepare();

    if (group == "reads") {
        readCases();
    } else if (group == "writes") {
        writeCases();
    } else if (group == "memory") {
        if (sanitized) {
            std::cout << "memory: skipped, the sanitizers' allocator stands in for the program's\n";
            return 77;
        }
        memoryCases();
    } else {
        std::cerr << "unknown group " << group << '\n';
        return 2;
    }
    return check::report(group);
}
