// Running the program on POSIX systems: fork and exec, with the standard
// descriptors the caller chose, and poll to read standard output and standard
// error together.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "run_program.hpp"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptor a stream gives the program, or -1 for none.
int descriptorOf(const Stream& stream) {
    const Descriptor* given = std::get_if<Descriptor>(&stream);
    return given != nullptr ? given->get() : -1;
}

// In the child, between fork and exec; the drivers run one thread, so the
// child may set its environment. On any failure the child ends with status
// 126. `alive` stays open across exec, so that its pipe ends only when the
// program, and whatever it starts, have all ended.
[[noreturn]] void becomeProgram(const Launch& launch, const Stream (&streams)[3], int alive,
                                std::vector<char*>& argv) {
    // Each chosen descriptor goes above 2 first, so that putting one in place
    // cannot close another that is still to be placed.
    int above[3];
    for (int k = 0; k < 3; ++k) {
        const int chosen = descriptorOf(streams[k]);
        above[k] = chosen >= 0 ? fcntl(chosen, F_DUPFD_CLOEXEC, 3) : -1;
        if (chosen >= 0 && above[k] < 0) {
            _exit(126);
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (above[k] >= 0) {
            if (dup2(above[k], k) != k) {
                _exit(126);
            }
        } else {
            close(k);
        }
    }
    if (fcntl(alive, F_SETFD, 0) != 0) {
        _exit(126);
    }
    for (const ResourceLimit& limit : launch.limits) {
        const rlimit both = {limit.value, limit.value};
        if (setrlimit(limit.resource, &both) != 0) {
            _exit(126);
        }
    }
    signal(SIGPIPE, launch.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    for (const int ignored : launch.ignoredSignals) {
        signal(ignored, SIG_IGN);
    }
    for (const std::string& setting : launch.environment) {
        putenv(const_cast<char*>(setting.c_str()));
    }
    execvp(argv[0], argv.data());
    _exit(127);
}

// Milliseconds to the deadline for poll: -1 for none, 0 once it has passed.
int pollTimeout(const Process& process) {
    if (!process.deadline) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*process.deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Starts the program with the three streams, each a descriptor handed over,
// kClosed or kCaptured; its pipes' other ends become the runner's.
Process start(const std::vector<std::string>& command, const Launch& launch, Stream (&streams)[3]) {
    Process process;
    Descriptor* runnerEnds[3] = {&process.in, &process.out, &process.err};
    for (int k = 0; k < 3; ++k) {
        if (const Output* kind = std::get_if<Output>(&streams[k]);
            kind != nullptr && *kind == Output::kCaptured) {
            Pipe made = makePipe();
            streams[k] = std::move(k == 0 ? made.read : made.write);
            *runnerEnds[k] = std::move(k == 0 ? made.write : made.read);
        }
    }
    Pipe alive = makePipe();
    process.alive = std::move(alive.read);
    process.input = launch.input;
    process.outputBeforeInput = launch.outputBeforeInput;

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    process.pid = fork();
    if (process.pid < 0) {
        die("fork");
    }
    if (process.pid == 0) {
        becomeProgram(launch, streams, alive.write.get(), argv);
    }
    if (launch.timeLimit) {
        process.deadline = Clock::now() + *launch.timeLimit;
    }
    // The program has its copies now; the caller's `streams` and `alive`
    // close the runner's as they go.
    return process;
}

// Feeds the program its input, reads its output and error (output into the
// sink, if one is given) and waits for it to end, or kills it at its deadline.
RunResult finish(Process& process, const OutputSink& sink) {
    RunResult result;
    char buffer[1 << 16];
    if (process.in) {
        while (result.out.size() < process.outputBeforeInput) {
            pollfd fd = {process.out.get(), POLLIN, 0};
            const int ready = poll(&fd, 1, 10000);
            const ssize_t n = ready > 0 ? read(process.out.get(), buffer, sizeof buffer) : 0;
            if (n <= 0) {
                result.waitedInVain = true;
                break;
            }
            result.out.append(buffer, static_cast<std::size_t>(n));
            result.outBytes += static_cast<std::size_t>(n);
        }
        // The inputs are small enough for the pipe, so they go in before
        // reading; a program that has gone without reading them all is no
        // error of the runner's.
        for (std::string_view rest = process.input; !rest.empty();) {
            const ssize_t n = write(process.in.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        process.in.reset();
    }

    while (process.out || process.err) {
        pollfd fds[2] = {{process.out.get(), POLLIN, 0}, {process.err.get(), POLLIN, 0}};
        const int timeout = pollTimeout(process);
        if (timeout == 0) {
            break;  // the deadline has passed
        }
        const int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            die("poll");
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            const bool isOut = k == 0;
            std::size_t room = sizeof buffer;
            if (isOut) {
                room = std::min(room, process.outputLimit - result.outBytes);
            }
            const ssize_t n = read(fds[k].fd, buffer, room);
            if (n > 0) {
                const std::string_view piece(buffer, static_cast<std::size_t>(n));
                if (!isOut) {
                    result.err += piece;
                } else {
                    result.outBytes += piece.size();
                    if (sink) {
                        sink(piece);
                    } else {
                        result.out += piece;
                    }
                }
            } else if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || (isOut && result.outBytes == process.outputLimit)) {
                (isOut ? process.out : process.err).reset();
            }
        }
    }
    process.out.reset();
    process.err.reset();

    if (process.deadline &&
        !endsWithin(process, std::chrono::milliseconds(std::max(pollTimeout(process), 0)))) {
        kill(process.pid, SIGKILL);
        int status = 0;
        waitpid(process.pid, &status, 0);
        result.timedOut = true;
        return result;
    }
    while (!process.status) {
        int status = 0;
        if (waitpid(process.pid, &status, 0) == process.pid) {
            process.status = status;
        } else if (errno != EINTR) {
            die("waitpid");
        }
    }
    if (WIFEXITED(*process.status)) {
        result.exitStatus = WEXITSTATUS(*process.status);
    } else if (WIFSIGNALED(*process.status)) {
        result.signal = WTERMSIG(*process.status);
    }
    return result;
}

}  // namespace

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(2);
}

Pipe makePipe() {
    int ends[2];
    if (pipe(ends) != 0) {
        die("pipe");
    }
    Pipe made = {Descriptor(ends[0]), Descriptor(ends[1])};
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        die("fcntl");
    }
    return made;
}

void sendAll(const Descriptor& descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(descriptor.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            die("write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

Descriptor opened(const std::string& name, int flags) {
    Descriptor descriptor(open(name.c_str(), flags | O_CLOEXEC));
    if (!descriptor) {
        die(name.c_str());
    }
    return descriptor;
}

Descriptor duplicate(const Descriptor& descriptor) {
    Descriptor copy(fcntl(descriptor.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) {
        die("fcntl F_DUPFD_CLOEXEC");
    }
    return copy;
}

Descriptor temporaryFile(std::string_view text, std::string directory) {
    if (directory.empty()) {
        const char* chosen = std::getenv("TMPDIR");
        directory = chosen != nullptr && *chosen != '\0' ? chosen : "/tmp";
    }
    std::string name = directory + "/fibonacci-tests-XXXXXX";
    Descriptor file(mkstemp(name.data()));
    if (!file || fcntl(file.get(), F_SETFD, FD_CLOEXEC) != 0) {
        die("mkstemp");
    }
    unlink(name.c_str());
    sendAll(file, text);
    lseek(file.get(), 0, SEEK_SET);
    return file;
}

std::string wholeFile(const Descriptor& file) {
    lseek(file.get(), 0, SEEK_SET);
    return readToEnd(file);
}

std::string readToEnd(const Descriptor& descriptor) {
    std::string bytes;
    char buffer[1 << 16];
    for (ssize_t n; (n = read(descriptor.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

bool hasEnded(Process& process) {
    int status = 0;
    if (!process.status && waitpid(process.pid, &status, WNOHANG) == process.pid) {
        process.status = status;
    }
    return process.status.has_value();
}

bool endsWithin(Process& process, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ended = {process.alive.get(), POLLIN, 0};
        const int ready = poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) {
            break;  // the pipe's last writer has gone
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            die("poll");
        }
    }
    int status = 0;
    while (!process.status) {
        if (waitpid(process.pid, &status, 0) == process.pid) {
            process.status = status;
        } else if (errno != EINTR) {
            die("waitpid");
        }
    }
    return true;
}

void prepare() {
    // The reader side closes pipes early on purpose; that must not end the
    // driver.
    signal(SIGPIPE, SIG_IGN);
}

std::string fullDiskName() {
#ifdef __linux__
    return "/dev/full";  // Linux always has it: a run without it fails
#else
    return access("/dev/full", W_OK) == 0 ? "/dev/full" : "";
#endif
}

bool fileSizeLimitOffered() {
    return true;
}

RunResult run(const std::string& program, Launch launch) {
    std::vector<std::string> command = launch.wrapper;
    command.push_back(program);
    command.insert(command.end(), launch.arguments.begin(), launch.arguments.end());

    Descriptor inputFile;
    Stream in = Output::kCaptured;
    if (!launch.inputFile.empty()) {
        inputFile = opened(launch.inputFile, O_RDONLY);
        // off_t may be 32 bits wide (32-bit x86): an offset it cannot hold fails.
        const auto offset = static_cast<off_t>(launch.inputOffset);
        if (offset != launch.inputOffset || lseek(inputFile.get(), offset, SEEK_SET) != offset) {
            die("lseek");
        }
        in = duplicate(inputFile);
    }
    Stream out = std::move(launch.output);
    std::size_t outputLimit = std::numeric_limits<std::size_t>::max();
    Descriptor outputFile;
    if (const Output* kind = std::get_if<Output>(&out)) {
        switch (*kind) {
            case Output::kCaptured:
            case Output::kClosed:
                break;
            case Output::kReadPrefix:
                out = Output::kCaptured;
                outputLimit = launch.prefixBytes;
                break;
            case Output::kFullDisk:
                out = opened(fullDiskName(), O_WRONLY);
                break;
            case Output::kNoReader:
                out = std::move(makePipe().write);
                break;
            case Output::kLimitedFile:
                outputFile = temporaryFile();
                out = duplicate(outputFile);
                launch.limits.push_back({RLIMIT_FSIZE, static_cast<rlim_t>(launch.fileSizeLimit)});
                // Ignored, a write past the limit fails with EFBIG instead of
                // ending the program.
                launch.ignoredSignals.push_back(SIGXFSZ);
                break;
            case Output::kFillingDisk:
                outputFile = temporaryFile("", smallDiskName());
                out = duplicate(outputFile);
                break;
            case Output::kUnclosable:
                errno = ENOTSUP;
                die("an output whose close fails, which only Windows stages");
        }
    }
    Stream streams[3] = {launch.in ? std::move(*launch.in) : std::move(in), std::move(out),
                         launch.err ? std::move(*launch.err) : Stream(Output::kCaptured)};
    Process process = start(command, launch, streams);
    process.outputLimit = outputLimit;
    for (Stream& stream : streams) {
        stream = Output::kClosed;  // the program's copies are its own
    }
    if (launch.meanwhile) {
        launch.meanwhile(process);
    }
    RunResult result = finish(process, launch.sink);
    if (outputFile) {
        result.out = wholeFile(outputFile);
        result.outBytes = result.out.size();
    }
    if (inputFile) {
        result.inputLeft = readToEnd(inputFile);
    }
    return result;
}

}  // namespace runner
