// Running the program on Unix: fork and exec, with the standard descriptors
// the caller chose, and poll to read standard output and standard error
// together.

#include "run_program_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(2);
}

// A new, empty regular file for Output::kLimitedFile, in $TMPDIR or /tmp; it
// is removed once read.
std::string makeTemporaryFile() {
    const char* directory = std::getenv("TMPDIR");
    std::string name =
        std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
        "/fibonacci-tests-XXXXXX";
    if (!Descriptor(mkstemp(name.data()))) {
        die("mkstemp");
    }
    return name;
}

Descriptor openOrDie(const std::string& name, int flags) {
    Descriptor descriptor(open(name.c_str(), flags | O_CLOEXEC));
    if (!descriptor) {
        die(name.c_str());
    }
    return descriptor;
}

// The descriptor a stream gives the program, or -1 for none.
int descriptorOf(const Stream& stream) {
    const Descriptor* given = std::get_if<Descriptor>(&stream);
    return given != nullptr ? given->get() : -1;
}

// In the child, between fork and exec; the drivers run one thread, so the
// child may set its environment. On any failure the child ends with status
// 126.
[[noreturn]] void becomeProgram(const Launch& launch, std::vector<char*>& argv) {
    // Each chosen descriptor goes above 2 first, so that putting one in place
    // cannot close another that is still to be placed.
    const int chosen[3] = {descriptorOf(launch.in), descriptorOf(launch.out),
                           descriptorOf(launch.err)};
    int above[3];
    for (int k = 0; k < 3; ++k) {
        above[k] = chosen[k] >= 0 ? fcntl(chosen[k], F_DUPFD_CLOEXEC, 3) : -1;
        if (chosen[k] >= 0 && above[k] < 0) {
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
    for (const ResourceLimit& limit : launch.limits) {
        const rlimit both = {limit.value, limit.value};
        if (setrlimit(limit.resource, &both) != 0) {
            _exit(126);
        }
    }
    signal(SIGPIPE, SIG_DFL);
    for (const int ignored : launch.ignoredSignals) {
        signal(ignored, SIG_IGN);
    }
    for (const std::string& setting : launch.environment) {
        putenv(const_cast<char*>(setting.c_str()));
    }
    execvp(argv[0], argv.data());
    _exit(127);
}

void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(descriptor, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // the program has gone without reading it all
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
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

}  // namespace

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

Process start(Launch launch) {
    Process process;
    const auto pipeFor = [](Stream& given, Descriptor& runnerEnd, bool programReads) {
        if (const Standard* kind = std::get_if<Standard>(&given);
            kind != nullptr && *kind == kPipe) {
            Pipe made = makePipe();
            given = std::move(programReads ? made.read : made.write);
            runnerEnd = std::move(programReads ? made.write : made.read);
        }
    };
    pipeFor(launch.in, process.in, true);
    pipeFor(launch.out, process.out, false);
    pipeFor(launch.err, process.err, false);
    process.input = launch.input;
    process.outputBeforeInput = launch.outputBeforeInput;
    process.outputLimit = launch.outputLimit;

    std::vector<char*> argv;
    for (const std::string& word : launch.command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    process.pid = fork();
    if (process.pid < 0) {
        die("fork");
    }
    if (process.pid == 0) {
        becomeProgram(launch, argv);
    }
    if (launch.timeLimit) {
        process.deadline = Clock::now() + *launch.timeLimit;
    }
    // The program has its copies now; `launch` closes the runner's as it goes.
    return process;
}

bool hasEnded(Process& process) {
    int status = 0;
    if (!process.status && waitpid(process.pid, &status, WNOHANG) == process.pid) {
        process.status = status;
    }
    return process.status.has_value();
}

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
        // The inputs are small enough for the pipe, so they go in before reading.
        writeAll(process.in.get(), process.input);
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

    while (!process.status) {
        if (process.deadline) {
            if (hasEnded(process)) {
                break;
            }
            if (Clock::now() > *process.deadline) {
                kill(process.pid, SIGKILL);
                int status = 0;
                waitpid(process.pid, &status, 0);
                result.timedOut = true;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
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

RunResult run(Launch launch, const std::function<void()>& meanwhile, const OutputSink& sink) {
    Process process = start(std::move(launch));
    if (meanwhile) {
        meanwhile();
    }
    return finish(process, sink);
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

RunResult run(const std::string& program, const std::string& input, const RunOptions& options,
              const OutputSink& sink) {
    Launch launch;
    launch.command = {program};
    launch.command.insert(launch.command.end(), options.arguments.begin(), options.arguments.end());
    launch.input = input;
    launch.outputBeforeInput = options.outputBeforeInput;
    if (options.ignoreSigpipe) {
        launch.ignoredSignals.push_back(SIGPIPE);
    }
    std::string limitedFile;
    switch (options.output) {
        case Output::kCaptured:
            break;
        case Output::kReadPrefix:
            launch.outputLimit = options.prefixBytes;
            break;
        case Output::kFullDisk:
            launch.out = openOrDie(fullDiskName(), O_WRONLY);
            break;
        case Output::kClosed:
            launch.out = kClosed;
            break;
        case Output::kNoReader:
            launch.out = std::move(makePipe().write);
            break;
        case Output::kLimitedFile:
            limitedFile = makeTemporaryFile();
            launch.out = openOrDie(limitedFile, O_WRONLY);
            launch.limits.push_back({RLIMIT_FSIZE, static_cast<rlim_t>(options.fileSizeLimit)});
            // Ignored, a write past the limit fails with EFBIG instead of
            // ending the program.
            launch.ignoredSignals.push_back(SIGXFSZ);
            break;
    }
    RunResult result = run(std::move(launch), {}, sink);
    if (!limitedFile.empty()) {
        result.out = readToEnd(openOrDie(limitedFile, O_RDONLY));
        result.outBytes = result.out.size();
        unlink(limitedFile.c_str());
    }
    return result;
}

}  // namespace runner
