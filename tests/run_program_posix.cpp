// Running the program on Unix: fork and exec, a pipe for each standard
// stream, poll to read standard output and standard error together.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.hpp"

namespace runner {
namespace {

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
    const int file = mkstemp(name.data());
    if (file < 0) {
        die("mkstemp");
    }
    close(file);
    return name;
}

std::string readWhole(const std::string& name) {
    const int file = open(name.c_str(), O_RDONLY);
    if (file < 0) {
        die("open");
    }
    std::string bytes;
    char buffer[1 << 16];
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            die("read");
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(file);
    return bytes;
}

}  // namespace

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
    int in[2];
    int out[2];
    int err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        die("pipe");
    }
    const std::string fullDisk = options.output == Output::kFullDisk ? fullDiskName() : "";
    const std::string limitedFile =
        options.output == Output::kLimitedFile ? makeTemporaryFile() : "";
    // Made before fork: the child only calls exec.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : options.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        die("fork");
    }
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(err[1], STDERR_FILENO);
        switch (options.output) {
            case Output::kCaptured:
            case Output::kReadPrefix:
                dup2(out[1], STDOUT_FILENO);
                break;
            case Output::kFullDisk: {
                const int full = open(fullDisk.c_str(), O_WRONLY);
                if (full < 0) {
                    _exit(126);
                }
                dup2(full, STDOUT_FILENO);
                close(full);
                break;
            }
            case Output::kClosed:
                close(STDOUT_FILENO);
                break;
            case Output::kLimitedFile: {
                const int file = open(limitedFile.c_str(), O_WRONLY);
                const rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                                      static_cast<rlim_t>(options.fileSizeLimit)};
                if (file < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    _exit(126);
                }
                dup2(file, STDOUT_FILENO);
                close(file);
                // Ignored, a write past the limit fails with EFBIG instead of
                // ending the program; an ignored signal stays so across exec.
                signal(SIGXFSZ, SIG_IGN);
                break;
            }
        }
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        // An ignored signal stays ignored across exec; a default one stays default.
        signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    RunResult result;
    char buffer[1 << 16];
    while (result.out.size() < options.outputBeforeInput) {
        pollfd fd = {out[0], POLLIN, 0};
        const int ready = poll(&fd, 1, 10000);
        const ssize_t n = ready > 0 ? read(out[0], buffer, sizeof buffer) : 0;
        if (n <= 0) {
            result.waitedInVain = true;
            break;
        }
        result.out.append(buffer, static_cast<std::size_t>(n));
        result.outBytes += static_cast<std::size_t>(n);
    }

    // The inputs are small enough for the pipe, so they go in before reading.
    std::string_view pending = input;
    while (!pending.empty()) {
        const ssize_t n = write(in[1], pending.data(), pending.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // the program has gone without reading it all
        }
        pending.remove_prefix(static_cast<std::size_t>(n));
    }
    close(in[1]);

    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            die("poll");
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            std::size_t room = sizeof buffer;
            if (k == 0 && options.output == Output::kReadPrefix) {
                room = std::min(room, options.prefixBytes - result.outBytes);
            }
            const ssize_t n = read(fds[k].fd, buffer, room);
            if (n > 0) {
                const std::string_view piece(buffer, static_cast<std::size_t>(n));
                if (k == 1) {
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
            const bool prefixDone = k == 0 && options.output == Output::kReadPrefix &&
                                    result.outBytes == options.prefixBytes;
            if (n <= 0 || prefixDone) {
                close(fds[k].fd);
                (k == 0 ? outOpen : errOpen) = false;
            }
        }
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            die("waitpid");
        }
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    if (!limitedFile.empty()) {
        result.out = readWhole(limitedFile);
        result.outBytes = result.out.size();
        unlink(limitedFile.c_str());
    }
    return result;
}

}  // namespace runner
