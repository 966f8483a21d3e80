// The program at the edges of its standard descriptors, on POSIX systems:
// input that fails or is not ready yet, output that is not ready, refuses
// large writes or cannot take the prompt, calls that a signal interrupts, and
// memory that runs out. Each case stages the descriptors itself, as a parent
// process, a shell or an earlier program can leave them.
//
//   fibonacci_descriptor_tests GROUP PROGRAM CAPPED_PROGRAM [sanitized]
//
// GROUP is reads, traced-reads, writes, traced-writes or memory. The traced
// groups make calls fail and watch them through strace, and report a skip,
// status 77, where strace is missing or cannot trace. CAPPED_PROGRAM is the
// program built with allocation_cap.cpp, whose allocations fail past a size
// the test sets.
// "sanitized" says the builds run under the sanitizers, whose allocator the
// memory cases would measure instead of the program's.

#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "check.hpp"
#include "expected_output.hpp"
#include "run_program.hpp"
#include "standard_streams.hpp"
#include "system.hpp"

namespace {

using check::expect;
using check::expectSame;
using namespace std::chrono_literals;

const char* program = nullptr;
const char* cappedProgram = nullptr;

using expected::dialogueFor5;
using expected::expectSuccess;
using expected::howItEnded;
using expected::kPrompt;

// ---------------------------------------------------------------------------
// Descriptors and processes, through the runner's POSIX side (run_program.hpp).
// Every descriptor the driver makes is a runner::Descriptor, closed on exec,
// so that a program gets only the three it is given, and closed by its owner.

using runner::Descriptor;
using runner::die;
using runner::duplicate;
using runner::Launch;
using runner::makePipe;
using runner::opened;
using runner::Pipe;
using runner::readToEnd;
using runner::RunResult;
using runner::sendAll;
using runner::Stream;
using runner::temporaryFile;
using runner::wholeFile;

// A standard descriptor as a pipe the driver reads to its end, or none.
constexpr runner::Output kCapture = runner::Output::kCaptured;
constexpr runner::Output kClosed = runner::Output::kClosed;

void setNonBlocking(const Descriptor& descriptor) {
    fcntl(descriptor.get(), F_SETFL, fcntl(descriptor.get(), F_GETFL) | O_NONBLOCK);
}

Descriptor devNull() {
    return opened("/dev/null", O_WRONLY);
}

bool isNonBlocking(const Descriptor& descriptor) {
    return (fcntl(descriptor.get(), F_GETFL) & O_NONBLOCK) != 0;
}

// A pipe holding `text` and then its end.
Descriptor inputOf(const std::string& text) {
    Pipe input = makePipe();
    sendAll(input.write, text);
    return std::move(input.read);
}

// Waits, up to a minute, until `state` holds, looking again each millisecond:
// for states no descriptor can be waited on for, such as a pipe that is full.
void waitUntil(const std::function<bool()>& state, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!state()) {
        if (std::chrono::steady_clock::now() > deadline) {
            die(("waiting a minute for " + what).c_str());
        }
        poll(nullptr, 0, 1);
    }
}

// Bytes waiting to be read from a terminal.
int bytesWaiting(const Descriptor& descriptor) {
    int count = 0;
    if (ioctl(descriptor.get(), FIONREAD, &count) != 0) {
        die("ioctl FIONREAD");
    }
    return count;
}

// Waits until the program has filled the pipe it writes into, so that its
// next write finds no room: the driver's own writing end then polls as not
// writable.
void waitUntilFull(const Pipe& pipe) {
    waitUntil(
        [&] {
            pollfd room = {pipe.write.get(), POLLOUT, 0};
            return poll(&room, 1, 0) == 0;
        },
        "the program to fill its pipe");
}

// A run that stopped on a failure: standard output `expectedOut` (when
// captured), the one line `line` on standard error, status 1.
void expectFailure(const RunResult& outcome, const std::string& expectedOut,
                   const std::string& line, const std::string& what) {
    expectSame(outcome.out, expectedOut, what);
    expectSame(outcome.err, "fibonacci: " + line + "\n", what + ": standard error");
    expect(outcome.exitStatus == 1, what + ": " + howItEnded(outcome) + ", want status 1");
}

// The program given these standard input, output and error (each a
// descriptor handed over, kClosed or kCapture), killed if still running
// after `limit`.
Launch given(Stream in, Stream out, Stream err, std::chrono::milliseconds limit = 60s) {
    return {
        .output = std::move(out), .in = std::move(in), .err = std::move(err), .timeLimit = limit};
}

// The whole output of an ordinary run, into a pipe: the other test groups
// check it against independent models, so here it is what nothing may be
// lost from.
std::string ordinaryOutput(int terms) {
    return runner::run(program, given(inputOf(std::to_string(terms) + "\n"), kCapture, kClosed))
        .out;
}

struct SocketPair {
    Descriptor first;
    Descriptor second;
};

SocketPair socketPair(int type) {
    int sockets[2];
    if (socketpair(AF_UNIX, type, 0, sockets) != 0) {
        die("socketpair");
    }
    SocketPair pair = {Descriptor(sockets[0]), Descriptor(sockets[1])};
    if (fcntl(sockets[0], F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(sockets[1], F_SETFD, FD_CLOEXEC) != 0) {
        die("fcntl");
    }
    return pair;
}

// A stream socket pair whose first end, the one a program gets, has the time
// limit `limit` on its writes (SO_SNDTIMEO) or its reads (SO_RCVTIMEO), and
// is non-blocking if asked.
SocketPair socketWithTimeLimit(bool writing, std::chrono::microseconds limit, bool nonBlocking) {
    SocketPair sockets = socketPair(SOCK_STREAM);
    const timeval given = {static_cast<time_t>(limit.count() / 1000000),
                           static_cast<suseconds_t>(limit.count() % 1000000)};
    if (setsockopt(sockets.first.get(), SOL_SOCKET, writing ? SO_SNDTIMEO : SO_RCVTIMEO, &given,
                   sizeof given) != 0) {
        die("setsockopt");
    }
    if (nonBlocking) {
        setNonBlocking(sockets.first);
    }
    return sockets;
}

// Keeps a descriptor of the driver's open for as long as the run lasts, such
// as the other end of the program's socket.
void keepOpen(Launch& launch, Descriptor descriptor) {
    auto kept = std::make_shared<Descriptor>(std::move(descriptor));
    launch.meanwhile = [kept](runner::Process&) {};
}

// ---------------------------------------------------------------------------
// Calls made to fail, through strace's fault injection, which makes a chosen
// system call fail without running it, as if a signal had come or the
// descriptor were not ready.

bool straceWorks() {
    static const bool works = runner::run("true", {.output = kClosed,
                                                   .wrapper = {"strace", "-o", "/dev/null"},
                                                   .in = kClosed,
                                                   .err = kClosed,
                                                   .timeLimit = 60s})
                                  .exitStatus == 0;
    return works;
}

// `which` build of the program under strace with `options`, as `launch`
// says. A sanitizer build's leak checker cannot run under a tracer, so it is
// left out there.
RunResult runTraced(const char* which, const std::vector<std::string>& options, Launch launch) {
    launch.wrapper = {"strace"};
    launch.wrapper.insert(launch.wrapper.end(), options.begin(), options.end());
    launch.environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return runner::run(which, std::move(launch));
}

// A traced run, and what strace logged.
struct Traced {
    RunResult run;
    std::string log;
};

// The log is the caller's to give where it watches the log during the run:
// strace writes each line as it goes.
Traced tracedRun(const char* which, const std::vector<std::string>& options, Launch launch,
                 const Descriptor& log = temporaryFile()) {
    // strace opens the log by a name: that of the driver's own descriptor.
    std::vector<std::string> all = {
        "-o", "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(log.get())};
    all.insert(all.end(), options.begin(), options.end());
    Traced result = {runTraced(which, all, std::move(launch)), ""};
    result.log = wholeFile(log);
    return result;
}

// A named pipe, for strace's -P, which then injects faults only into the
// calls on it, counted among those alone: the sanitizers' runtime makes calls of its own (it opens
// a pipe, writes to it and closes it to probe memory it checks), and how many can differ from one
// run to the next. Removed when it goes.
struct NamedPipe {
    NamedPipe() {
        char made[] = "/tmp/fibonacci-tests-XXXXXX";
        if (mkdtemp(made) == nullptr) {
            die("mkdtemp");
        }
        directory = made;
        name = directory + "/pipe";
        if (mkfifo(name.c_str(), 0600) != 0) {
            die(name.c_str());
        }
        // The reader first, so that opening the writer does not wait.
        read = opened(name, O_RDONLY | O_NONBLOCK);
        fcntl(read.get(), F_SETFL, fcntl(read.get(), F_GETFL) & ~O_NONBLOCK);
        write = opened(name, O_WRONLY);
    }
    ~NamedPipe() {
        unlink(name.c_str());
        rmdir(directory.c_str());
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    std::string directory, name;
    Descriptor read, write;
};

// A run of `launch`, strace injecting `fault` into the calls on `pipe`.
RunResult runInjected(const std::string& fault, const NamedPipe& pipe, Launch launch) {
    return runTraced(program, {"-o", "/dev/null", "-P", pipe.name, "-e", fault}, std::move(launch));
}

// The same with standard output into `output`, its writer handed over; the
// run's output is what came through.
RunResult runInjectedOutput(const std::string& fault, NamedPipe& output, Launch launch) {
    launch.output = std::move(output.write);
    std::string received;
    launch.meanwhile = [&](runner::Process&) { received = readToEnd(output.read); };
    RunResult result = runInjected(fault, output, std::move(launch));
    result.out = received;
    return result;
}

// The sizes of the writes to standard output in a strace log of writev and
// close calls, up to its close: a file opened after it, such as a coverage
// build's counters at exit, takes descriptor 1.
std::vector<std::size_t> outputWriteSizes(const std::string& log) {
    std::istringstream lines(log);
    std::vector<std::size_t> sizes;
    for (std::string line; std::getline(lines, line) && line.rfind("close(1)", 0) != 0;) {
        std::size_t size = 0;
        if (std::sscanf(line.c_str(), "writev(1, %*[^)]) = %zu", &size) == 1) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

// ---------------------------------------------------------------------------
// The groups

// Whether a process sleeps in a system call, as Linux's /proc says; where
// there is no /proc to ask, yes.
bool sleepsInCall(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const std::size_t state = line.rfind(')') + 2;  // after the name, which may hold anything
    return state < line.size() && line[state] == 'S';
}

// A terminal on which "10" was typed, raw, so that each byte goes through at
// once: once the program has read those digits and waits in its next read,
// the terminal hangs up, and that read fails with EIO. The number must not be
// taken as 10. A read begun after the hang-up would find the end of input
// instead, so the wait for the read matters.
Launch terminalThatHangsUp() {
    auto terminal = std::make_shared<Descriptor>(posix_openpt(O_RDWR | O_NOCTTY));
    if (!*terminal || fcntl(terminal->get(), F_SETFD, FD_CLOEXEC) != 0 ||
        grantpt(terminal->get()) != 0 || unlockpt(terminal->get()) != 0) {
        die("posix_openpt");
    }
    Descriptor user = opened(ptsname(terminal->get()), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(user.get(), &raw);
    cfmakeraw(&raw);
    tcsetattr(user.get(), TCSANOW, &raw);
    auto userSide = std::make_shared<Descriptor>(duplicate(user));
    sendAll(*terminal, "10");
    waitUntil([&] { return bytesWaiting(*userSide) == 2; }, "the typed digits to arrive");
    Launch launch = given(std::move(user), kCapture, kCapture);
    launch.meanwhile = [terminal, userSide](runner::Process& process) {
        waitUntil([&] { return bytesWaiting(*userSide) == 0; },
                  "the program to read the typed digits");
        waitUntil([&] { return sleepsInCall(process.pid); }, "the program to read again");
        terminal->reset();
    };
    return launch;
}

// A socket whose owner gave the program's calls on it a time limit, in one
// direction: the program reads its input from it, or writes its output into
// it. A call that must wait is waited on for at most that limit, counted from
// its start, whether the socket is non-blocking (the call says EAGAIN at
// once) or blocking (the call itself waited); only the limit running out is
// an error. The peer is late by state, not by a clock: it sends the number
// once the program waits in its read after the prompt, or reads once the
// program has filled the socket and waits; or it never does while the program
// runs, and then the run may not end before the limit.
void timeLimitCases(bool writing) {
    const std::string expected = writing ? ordinaryOutput(10000) : dialogueFor5();
    const std::string line =
        std::string(writing ? "write" : "read") + " error: Resource temporarily unavailable";
    for (const bool nonBlocking : {false, true}) {
        // The peer late by more than the limit, under a second and above.
        for (const std::chrono::milliseconds limit : {300ms, 1500ms}) {
            const std::string what = std::string(nonBlocking ? "a non-blocking" : "a blocking") +
                                     " socket " + (writing ? "output" : "input") +
                                     " with a time limit of " + std::to_string(limit.count()) +
                                     " ms, its peer later";
            SocketPair sockets = socketWithTimeLimit(writing, limit, nonBlocking);
            Launch launch =
                writing ? given(inputOf("10000\n"), std::move(sockets.first), kCapture, limit + 10s)
                        : given(std::move(sockets.first), kCapture, kCapture, limit + 10s);
            keepOpen(launch, std::move(sockets.second));
            const auto start = std::chrono::steady_clock::now();
            const RunResult outcome = runner::run(program, std::move(launch));
            const auto took = std::chrono::steady_clock::now() - start;
            expectFailure(outcome, writing ? "" : kPrompt, line, what);
            expect(took >= limit,
                   what + ": the run ended after " +
                       std::to_string(
                           std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                       " ms, before the limit ran out");
        }

        // The peer late by less than a limit of seconds.
        const std::string what = std::string(nonBlocking ? "a non-blocking" : "a blocking") +
                                 " socket " + (writing ? "output" : "input") +
                                 " with a time limit of 5 s, its peer late by less";
        SocketPair sockets = socketWithTimeLimit(writing, 5s, nonBlocking);
        auto peer = std::make_shared<Descriptor>(std::move(sockets.second));
        auto programEnd = std::make_shared<Descriptor>(duplicate(sockets.first));
        auto received = std::make_shared<std::string>();
        Launch launch = writing ? given(inputOf("10000\n"), std::move(sockets.first), kCapture, 60s)
                                : given(std::move(sockets.first), kCapture, kCapture, 60s);
        launch.meanwhile = [=](runner::Process& process) {
            // Waiting: with its output, once the socket takes no more; with
            // its input, once the prompt has come.
            const auto waits = [&] {
                pollfd state = writing ? pollfd{programEnd->get(), POLLOUT, 0}
                                       : pollfd{process.out.get(), POLLIN, 0};
                return (poll(&state, 1, 0) == (writing ? 0 : 1) && sleepsInCall(process.pid)) ||
                       runner::hasEnded(process);
            };
            waitUntil(waits, "the program to wait on its socket");
            programEnd->reset();
            if (writing) {
                *received = readToEnd(*peer);
            } else {
                // Not sent where the program has gone already: its outcome says so.
                [[maybe_unused]] const ssize_t sent = send(peer->get(), "5\n", 2, MSG_NOSIGNAL);
            }
        };
        RunResult outcome = runner::run(program, std::move(launch));
        if (writing) {
            outcome.out = *received;
        }
        expectSuccess(outcome, expected, what);
    }
}

// A loop device over a new file of 64 KiB that starts with `text`, open for
// reading and writing and detached once closed; none where the tests may
// attach none (without root, or without loop devices).
Descriptor loopDevice(const std::string& text) {
    const Descriptor backing = temporaryFile(text);
    const Descriptor control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control || ftruncate(backing.get(), 64 * 1024) != 0) {
        return {};
    }
    // Another process may take the free device first; then the next one.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
        Descriptor device(
            number < 0 ? -1
                       : open(("/dev/loop" + std::to_string(number)).c_str(), O_RDWR | O_CLOEXEC));
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(backing.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (!device) {
            return {};
        }
        if (ioctl(device.get(), LOOP_CONFIGURE, &config) == 0) {
            return device;
        }
        if (errno != EBUSY) {
            return {};
        }
    }
    return {};
}

void readCases() {
    // A read that fails ends the run with the read's own error: nothing after
    // the prompt, status 1.
    struct ReadFailure {
        const char* what;
        std::function<Launch()> launch;  // made as the case runs
        const char* line;
    };
    const ReadFailure failures[] = {
        {"a closed standard input", [] { return given(kClosed, kCapture, kCapture); },
         "read error: Bad file descriptor"},
        {"a directory as standard input",
         [] { return given(opened(".", O_RDONLY | O_DIRECTORY), kCapture, kCapture); },
         "read error: Is a directory"},
        {"a terminal that hangs up after the first digits", terminalThatHangsUp,
         "read error: Input/output error"},
    };
    for (const ReadFailure& failure : failures) {
        expectFailure(runner::run(program, failure.launch()), kPrompt, failure.line, failure.what);
    }

    // From a regular file, the bytes read past the number go back at once,
    // so that a run a signal ends (SIGPIPE at its default, as the reader of
    // its output leaves after 30 bytes), which never reaches its exit, leaves
    // the next reader of the same open file right after the number too. Not
    // where standard error is that open file: an error line would move the
    // offset, so they would go back at the exit, which the signal forestalls.
    for (const bool errorIntoInput : {false, true}) {
        const std::string what = std::string("input from a file") +
                                 (errorIntoInput ? ", standard error into it" : "") +
                                 ", the run ended by SIGPIPE";
        const Descriptor file = temporaryFile("100000\nREST-AFTER\n");
        Launch cut = given(duplicate(file), kCapture,
                           errorIntoInput ? Stream(duplicate(file)) : Stream(kCapture));
        cut.output = runner::Output::kReadPrefix;
        cut.prefixBytes = 30;
        const RunResult ended = runner::run(program, std::move(cut));
        expect(ended.signal == SIGPIPE && ended.err.empty(),
               what + ": " + howItEnded(ended) + ", standard error \"" + ended.err + "\"");
        expectSame(readToEnd(file), errorIntoInput ? "" : "\nREST-AFTER\n",
                   what + ": what the next reader of the file gets");
    }

    // Input from a file opened with O_DIRECT, whose reads need an aligned buffer.
    char directName[] = "/tmp/fibonacci-direct-XXXXXX";
    Descriptor(mkstemp(directName)).reset();
    { std::ofstream(directName) << "5\n"; }
    Descriptor direct(open(directName, O_RDONLY | O_DIRECT | O_CLOEXEC));
    unlink(directName);
    if (direct) {
        expectSuccess(runner::run(program, given(std::move(direct), kCapture, kCapture)),
                      dialogueFor5(), "input from a file opened with O_DIRECT");
    } else {
        std::cout << "skipped, /tmp takes no O_DIRECT: input from a file opened with it\n";
    }

    // Standard input and output one open file, read and written, as a shell's
    // "<>file >&0" leaves them: the prompt goes over the file's start, the
    // number is read after it in one read of up to 4 KiB, and the rest of the
    // output is written where that read stopped, over what follows. The
    // offset is then the output's, so nothing is handed back: the next writer
    // of the same open file starts right after the output. With the rest of
    // the input inside the read, and going on past it; in a regular file, and
    // on a block device, which shares its offset alike.
    for (const bool device : {false, true}) {
        for (const std::size_t restSize : {std::size_t{5}, std::size_t{6000}}) {
            const std::string what = std::string("input and output one read/write ") +
                                     (device ? "block device" : "file") + ", " +
                                     std::to_string(restSize) + " bytes after 5";
            std::string expected =
                std::string(kPrompt.size(), ' ') + "5 " + std::string(restSize - 1, 'r') + "\n";
            const Descriptor both = device ? loopDevice(expected) : temporaryFile(expected);
            if (!both) {
                std::cout << "not tried, no loop device can be attached here: " << what << '\n';
                continue;
            }
            // A device's size is its own.
            expected.resize(static_cast<std::size_t>(lseek(both.get(), 0, SEEK_END)), '\0');
            lseek(both.get(), 0, SEEK_SET);
            const RunResult sharing =
                runner::run(program, given(duplicate(both), duplicate(both), kCapture));
            sendAll(both, "TAIL\n");
            // Each write goes over what is there, at the offset the last call left.
            const std::size_t readEnd = std::min(expected.size(), kPrompt.size() + 4096);
            const std::string written = dialogueFor5().substr(kPrompt.size()) + "TAIL\n";
            expected.replace(0, kPrompt.size(), kPrompt);
            expected.replace(readEnd, std::min(written.size(), expected.size() - readEnd), written);
            expectSuccess(sharing, "", what);
            expectSame(wholeFile(both), expected, what + ", then the next writer: its bytes");
        }
    }
    // Where none can be attached, the kind is decided from a stat of one.
    const Descriptor node(open("/dev/loop0", O_PATH | O_CLOEXEC));
    expect(!node || sys::kindOf(node.get()) == sys::Kind::file,
           "a block device counts as a file, as it shares its offset alike");

    timeLimitCases(false);
}

// Reads made to fail through strace.
void tracedReadCases() {
    // Reads that a signal interrupts are made again.
    {
        NamedPipe input;
        sendAll(input.write, "5\n");
        Launch launch = given(duplicate(input.read), kCapture, kCapture, 10s);
        input.write.reset();
        expectSuccess(runInjected("inject=read:error=EINTR:when=1..2", input, std::move(launch)),
                      dialogueFor5(), "the first two reads of the input interrupted");
    }

    // A non-blocking input that is not ready at the first read (made so, while
    // the number waits in it) is waited on for input, whether its writer has
    // closed its end or stays, and its flags are left as they were: the open
    // pipe is shared with this driver. A wait for the wrong readiness would
    // end only with the writer's end.
    for (const bool writerStays : {false, true}) {
        const std::string what = std::string("a non-blocking input not ready at first, ") +
                                 (writerStays ? "its writer still open" : "then its end");
        NamedPipe input;
        sendAll(input.write, "5\n");
        if (!writerStays) {
            input.write.reset();
        }
        setNonBlocking(input.read);
        expectSuccess(runInjected("inject=read:error=EAGAIN:when=1", input,
                                  given(duplicate(input.read), kCapture, kCapture, 10s)),
                      dialogueFor5(), what);
        expect(isNonBlocking(input.read), what + ": the input is still non-blocking after the run");
    }
}

// Sizes as runs of the same size: "27, 16384 x 3, 1000".
std::string runsOf(const std::vector<std::size_t>& sizes) {
    std::string text;
    for (auto run = sizes.begin(); run != sizes.end();) {
        const auto end =
            std::find_if(run, sizes.end(), [&](std::size_t size) { return size != *run; });
        text += (text.empty() ? "" : ", ") + std::to_string(*run);
        if (end - run > 1) {
            text += " x " + std::to_string(end - run);
        }
        run = end;
    }
    return text;
}

// The output goes out in the shape that suits it: the prompt alone, whole
// blocks, and whatever is left. Where a reader drains the output (a pipe, a
// socket) every block is the small one; into a file or a device, exactly as
// many small ones as make kLargeBlockAfter, then the larger one it takes,
// into a file the first of them short by as much as makes the rest start at
// multiples of its size, wherever the file's offset began. Input 20000:
// 41818520 bytes in all.
void writeSizeCases() {
    struct Sink {
        const char* what;
        Descriptor out;
        Descriptor reader;  // the end the driver reads, if any
        std::size_t block;  // the block it takes once kLargeBlockAfter has gone out
        long long start;    // a file's offset at the start, or -1 for the others
    };
    Pipe pipe = makePipe();
    SocketPair sockets = socketPair(SOCK_STREAM);
    Descriptor written = temporaryFile();
    sendAll(written, std::string(1000, 'x'));
    Sink sinks[] = {
        {"a pipe", std::move(pipe.write), std::move(pipe.read), io::kSmallBlock, -1},
        {"a socket", std::move(sockets.second), std::move(sockets.first), io::kSmallBlock, -1},
        {"a regular file", temporaryFile(), Descriptor(), io::kFileBlock, 0},
        {"a regular file written from byte 1000", std::move(written), Descriptor(), io::kFileBlock,
         1000},
        {"/dev/null", devNull(), Descriptor(), io::kLargeBlock, -1},
    };
    for (Sink& sink : sinks) {
        Launch launch = given(inputOf("20000\n"), std::move(sink.out), kClosed);
        launch.meanwhile = [&](runner::Process&) {
            if (sink.reader) {
                readToEnd(sink.reader);
                sink.reader.reset();
            }
        };
        const std::vector<std::size_t> sizes = outputWriteSizes(
            tracedRun(program, {"-e", "trace=writev,close", "-s", "0"}, std::move(launch)).log);
        std::vector<std::size_t> expected = {kPrompt.size()};
        const std::size_t smallBlocks =
            (io::kLargeBlockAfter + io::kSmallBlock - 1) / io::kSmallBlock;
        std::size_t offset = static_cast<std::size_t>(std::max(sink.start, 0LL)) + kPrompt.size();
        for (std::size_t left = 41818520 - kPrompt.size(); left > 0;) {
            std::size_t block = expected.size() <= smallBlocks ? io::kSmallBlock : sink.block;
            if (sink.start >= 0 && expected.size() == smallBlocks + 1) {
                block -= offset % block;
            }
            expected.push_back(std::min(left, block));
            left -= expected.back();
            offset += expected.back();
        }
        expect(sizes == expected, std::string(sink.what) + ": writes of " + runsOf(sizes) +
                                      "; want " + runsOf(expected));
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
            runner::run(program, given(std::move(input), std::move(output), kCapture, 10s));
        expectFailure(outcome, "", c.line, std::string("the prompt into ") + c.what);
    }

    const std::string expected = ordinaryOutput(10000);  // 10.4 MB, many blocks of either size

    // A non-blocking output whose reader comes only once the pipe is full: the
    // program waits for room instead of losing the rest, and leaves the pipe
    // non-blocking. The driver keeps a writing end of its own until then.
    Pipe late = makePipe();
    setNonBlocking(late.write);
    bool stillNonBlocking = false;
    std::string received;
    Launch lateLaunch = given(inputOf("10000\n"), duplicate(late.write), kClosed);
    lateLaunch.meanwhile = [&](runner::Process&) {
        waitUntilFull(late);
        stillNonBlocking = isNonBlocking(late.write);
        late.write.reset();
        received = readToEnd(late.read);
    };
    const RunResult lateRun = runner::run(program, std::move(lateLaunch));
    expectSame(received, expected, "a non-blocking output read late");
    expect(lateRun.exitStatus == 0, "a non-blocking output read late: " + howItEnded(lateRun));
    expect(stillNonBlocking, "the output is still non-blocking during the run");

    // Once kLargeBlockAfter has gone out, the program grows a pipe it writes
    // to, for fewer wake-ups of its reader (that it never shrinks one is a
    // unit test's, as the system lets nobody here make one larger).
    Pipe grown = makePipe();
    std::string drained;
    Launch grownLaunch = given(inputOf("10000\n"), std::move(grown.write), kClosed);
    grownLaunch.meanwhile = [&](runner::Process&) { drained = readToEnd(grown.read); };
    const RunResult grownRun = runner::run(program, std::move(grownLaunch));
    expectSame(drained, expected, "a pipe the program grows");
    expect(grownRun.exitStatus == 0, "a pipe the program grows: " + howItEnded(grownRun));
    const int capacity = fcntl(grown.read.get(), F_GETPIPE_SZ);
    expect(capacity == static_cast<int>(io::kPipeCapacity),
           "a pipe the program grows: " + std::to_string(capacity) +
               " bytes of capacity after the run");

    // A datagram socket that cannot take a block in one datagram (its send
    // buffer 4 KiB) fails the write, as it fails cat's: the prompt goes, then
    // the first block fails.
    SocketPair datagrams = socketPair(SOCK_DGRAM);
    const int smallBuffer = 4096;
    setsockopt(datagrams.second.get(), SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof smallBuffer);
    RunResult refused =
        runner::run(program, given(inputOf("10000\n"), std::move(datagrams.second), kCapture, 10s));
    std::vector<char> datagram(io::kSmallBlock);
    const ssize_t first =
        recv(datagrams.first.get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
    refused.out.assign(datagram.data(), static_cast<std::size_t>(std::max<ssize_t>(first, 0)));
    expectFailure(refused, kPrompt, "write error: Message too long",
                  "a datagram socket with a 4 KiB send buffer");

    timeLimitCases(true);
}

// Writes and waits made to fail, and the writes seen, through strace.
void tracedWriteCases() {
    const std::string expected = ordinaryOutput(10000);

    // Every other write interrupted by a signal, from the prompt on.
    const std::string smaller = ordinaryOutput(3000);
    expectSuccess(
        runTraced(program, {"-o", "/dev/null", "-e", "inject=writev:error=EINTR:when=1+2"},
                  given(inputOf("3000\n"), kCapture, kCapture)),
        smaller, "every other write interrupted");

    // A pipe whose O_NONBLOCK another process sets and clears while the
    // program writes into it: a write that finds no room is waited on, even
    // where the flag is clear again by the time the program could look. The
    // pipe holds one page, so that it is full at nearly every write, and the
    // writes are traced, which widens the time between a write and a look.
    Pipe toggled = makePipe();
    fcntl(toggled.write.get(), F_SETPIPE_SZ, 4096);
    std::string toggledOutput;
    Launch toggledLaunch = given(inputOf("10000\n"), duplicate(toggled.write), kClosed);
    toggledLaunch.meanwhile = [&](runner::Process& process) {
        std::atomic<bool> ended = false;
        std::thread toggler([&] {
            const int flags = fcntl(toggled.write.get(), F_GETFL);
            while (!ended) {
                fcntl(toggled.write.get(), F_SETFL, flags | O_NONBLOCK);
                fcntl(toggled.write.get(), F_SETFL, flags);
            }
        });
        // What comes, until the pipe is empty and the program has ended.
        pollfd ready[] = {{toggled.read.get(), POLLIN, 0}, {process.alive.get(), POLLIN, 0}};
        char piece[4096];
        while (poll(ready, 2, -1) >= 0 && (ready[0].revents != 0 || ready[1].revents == 0)) {
            if (ready[0].revents != 0) {
                const ssize_t got = read(toggled.read.get(), piece, sizeof piece);
                toggledOutput.append(piece, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            }
        }
        ended = true;
        toggler.join();
    };
    const RunResult toggledRun =
        runTraced(program, {"-o", "/dev/null", "-e", "trace=writev"}, std::move(toggledLaunch));
    expectSame(toggledOutput, expected, "a pipe whose O_NONBLOCK another process toggles");
    expect(toggledRun.exitStatus == 0 && toggledRun.signal == 0,
           "a pipe whose O_NONBLOCK another process toggles: " + howItEnded(toggledRun));

    // The same, staged exactly: a write into a blocking pipe says EAGAIN, as
    // when the flag was set for the write and cleared by the time the
    // program looks. The pipe is waited on, and the output goes on whole.
    NamedPipe blocking;
    expectSuccess(runInjectedOutput("inject=writev:error=EAGAIN:when=2", blocking,
                                    given(inputOf("3000\n"), kClosed, kCapture)),
                  smaller, "a blocking pipe whose second write says EAGAIN");

    // A non-blocking output that fills, its wait for room interrupted by a
    // signal every other time, from the first: the program waits again.
    // strace must show such a wait, or nothing was tried. Some systems have
    // only ppoll ("?" lets strace skip a call the system lacks).
    Pipe waited = makePipe();
    setNonBlocking(waited.write);
    std::string drained;
    Launch waitedLaunch = given(inputOf("3000\n"), duplicate(waited.write), kCapture);
    const std::string injected = "= -1 EINTR (Interrupted system call) (INJECTED)";
    const Descriptor waitLog = temporaryFile();
    waitedLaunch.meanwhile = [&](runner::Process& process) {
        // Drained once strace has interrupted a wait, the state checked
        // below, not as soon as the pipe is full: a program that a busy
        // machine had not run again by then would find room at its next
        // write, and never wait.
        waitUntil(
            [&] {
                return wholeFile(waitLog).find(injected) != std::string::npos ||
                       runner::hasEnded(process);
            },
            "strace to interrupt a wait");
        waited.write.reset();
        drained = readToEnd(waited.read);
    };
    Traced interrupted = tracedRun(
        program, {"-e", "trace=?poll,?ppoll", "-e", "inject=?poll,?ppoll:error=EINTR:when=1+2"},
        std::move(waitedLaunch), waitLog);
    interrupted.run.out = drained;
    expectSuccess(interrupted.run, smaller, "a non-blocking output whose waits are interrupted");
    expect(interrupted.log.find(injected) != std::string::npos,
           "a non-blocking output whose waits are interrupted: strace interrupted no wait; it "
           "saw:\n" +
               interrupted.log.substr(0, 2000));

    // A write that takes nothing, in the middle of the output (the third to
    // standard output: after the prompt and one block), is an error: the
    // output stops there, rather than going on without that block.
    NamedPipe middle;
    expectFailure(runInjectedOutput("inject=writev:retval=0:when=3", middle,
                                    given(inputOf("3000\n"), kClosed, kCapture)),
                  smaller.substr(0, kPrompt.size() + io::kSmallBlock),
                  "write error: Input/output error", "a write in the middle that takes nothing");

    // The error line goes out in one write, so that no other process's text
    // on a shared standard error can land inside it.
    const std::string trace =
        tracedRun(program, {"-e", "trace=writev", "-s", "200"},
                  given(inputOf("5\n"), opened("/dev/full", O_WRONLY), devNull()))
            .log;
    expect(
        trace.find(
            R"(writev(2, [{iov_base="fibonacci: write error: No space left on device\n", iov_len=48}], 1) = 48)") !=
            std::string::npos,
        "the error line is one write of the whole line; strace saw:\n" + trace);

    // Standard output is closed at the end, after the dialogue and after
    // --help alike, and a close that fails is a write error: a file system
    // such as NFS or FUSE may report a failed write only then.
    for (const bool help : {false, true}) {
        const std::string what = std::string("a failed close of standard output, after ") +
                                 (help ? "--help" : "the dialogue");
        const auto launch = [&] {
            Launch made = given(inputOf("5\n"), kCapture, kCapture);
            made.arguments = {help ? "--help" : "x"};
            return made;
        };
        const std::string whole = runner::run(program, launch()).out;
        NamedPipe closed;
        expectFailure(runInjectedOutput("inject=close:error=EIO:when=1", closed, launch()), whole,
                      "write error: Input/output error", what);
    }

    writeSizeCases();
}

// The capped program's run of `terms` into `output` (a file of the driver's,
// or kCapture) with `cap` bytes of memory: what the output holds.
RunResult cappedRun(int terms, std::size_t cap, Stream output) {
    const Descriptor* file = std::get_if<Descriptor>(&output);
    const Descriptor kept = file != nullptr ? duplicate(*file) : Descriptor();
    Launch capped = given(inputOf(std::to_string(terms) + "\n"), std::move(output), kCapture);
    capped.environment = {"FIBONACCI_TEST_ALLOCATION_CAP=" + std::to_string(cap)};
    RunResult outcome = runner::run(cappedProgram, std::move(capped));
    if (kept) {
        outcome.out = wholeFile(kept);
    }
    return outcome;
}

void memoryCases() {
    // Into a regular file, whose large blocks hold many terms in place: with
    // memory for a few of them at a time, the output writes what it holds
    // sooner and nothing is lost.
    const std::string expected = ordinaryOutput(10000);
    check::fixture(expected.size() > io::kLargeBlockAfter + 2 * io::kFileBlock,
                   "the output of 10000 terms reaches the large block");
    for (const std::size_t cap : {io::kFileBlock / 2, io::kFileBlock + io::kFileBlock / 2}) {
        expectSuccess(cappedRun(10000, cap, temporaryFile()), expected,
                      "into a file, memory capped at " + std::to_string(cap) + " bytes");
    }

    // When the terms outgrow memory, the run ends with a message after the
    // whole terms so far, exactly where the terms' buffers (terms.hpp) decide:
    // each holds a power of two digits and the space, and doubles into a new
    // one when a sum is formed from a term two digits short of its width, so
    // growing one from W digits to 2W holds 4W + 3 bytes at once, the other
    // term's included. A cap halfway between two such growths ends the run at
    // the later one: the output ends just before the first term of W - 2
    // digits (sizes measured, and the terms they end at checked apart with
    // Python's integers). A buffer grown or copied when it need not be ends it
    // earlier. Into a pipe the output holds no term of these sizes in place;
    // into a file it holds many, and lets go of them when memory runs short,
    // so the run ends at the same place.
    const std::string longer = ordinaryOutput(20000);
    struct Starved {
        std::size_t cap;
        std::size_t size;  // of the output
    };
    const Starved starved[] = {
        {1536, 623691},     // W = 512
        {6144, 10019263},   // W = 2048
        {12288, 40109649},  // W = 4096
    };
    for (const Starved& c : starved) {
        const std::string what = "terms past " + std::to_string(c.cap) + " bytes of memory";
        expectFailure(cappedRun(20000, c.cap, kCapture), longer.substr(0, c.size), "out of memory",
                      what + ", into a pipe");
    }
    const Starved& last = starved[std::size(starved) - 1];
    check::fixture(last.size > io::kLargeBlockAfter + io::kFileBlock,
                   "the last starved run reaches the large block");
    expectFailure(cappedRun(20000, last.cap, temporaryFile()), longer.substr(0, last.size),
                  "out of memory",
                  "terms past " + std::to_string(last.cap) + " bytes of memory, into a file");

    // Its buffers off the stack, the program runs on a stack of 16 KiB, in
    // an empty environment, as a minimal static program using iostreams
    // does here; the stack's own start moves at random by up to 4 KiB.
    Launch shallow = given(inputOf("5\n"), kCapture, kCapture);
    shallow.wrapper = {"env", "-i", "sh", "-c", "ulimit -s 16 && exec \"$0\""};
    expectSuccess(runner::run(program, std::move(shallow)), dialogueFor5(), "a stack of 16 KiB");
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): std::terminate reports it, and the test fails
int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::cerr << "usage: fibonacci_descriptor_tests "
                     "reads|traced-reads|writes|traced-writes|memory PROGRAM CAPPED_PROGRAM "
                     "[sanitized]\n";
        return 2;
    }
    const std::string group = argv[1];
    program = argv[2];
    cappedProgram = argv[3];
    const bool sanitized = argc == 5 && std::string(argv[4]) == "sanitized";
    runner::prepare();

    if (group.starts_with("traced-") && !straceWorks()) {
        std::cout << group << ": not run, strace is missing or cannot trace here\n";
        return 77;
    }
    if (group == "reads") {
        readCases();
    } else if (group == "traced-reads") {
        tracedReadCases();
    } else if (group == "writes") {
        writeCases();
    } else if (group == "traced-writes") {
        tracedWriteCases();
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
