#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "system.hpp"

namespace sys {
namespace {

using Clock = std::chrono::steady_clock;

// After a failed call begun at `start`: whether to make it again, as it was
// interrupted or the descriptor has become ready (or is at an end or in
// error, which the next call reports); otherwise errno says why it failed.
// Not ready is waited on whatever the flags say by now, as other processes
// share them and may have cleared O_NONBLOCK since the call; for how long is
// the rule at sys::read.
bool readyAgain(int descriptor, short event, int option, Clock::time_point start) {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    // The time limit the socket's owner gave its calls; none on anything else.
    timeval limit{};
    socklen_t size = sizeof limit;
    const bool limited = getsockopt(descriptor, SOL_SOCKET, option, &limit, &size) == 0 &&
                         (limit.tv_sec != 0 || limit.tv_usec != 0);
    const Clock::time_point end =
        start + std::chrono::seconds(limit.tv_sec) + std::chrono::microseconds(limit.tv_usec);
    pollfd ready = {descriptor, event, 0};
    for (;;) {
        int timeout = -1;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        }
        const int got = timeout == 0 ? 0 : poll(&ready, 1, timeout);
        if (got == 0) {
            errno = EAGAIN;  // the time limit ran out
        }
        if (got >= 0 || errno != EINTR) {
            return got > 0;
        }
    }
}

// Makes `call` until it moves bytes or fails for good.
template <typename Call>
long long waitedOut(int descriptor, short event, int option, Call call) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        const long long done = call();
        if (done >= 0 || !readyAgain(descriptor, event, option, start)) {
            return done;
        }
    }
}

}  // namespace

const std::string_view kLineEnd = "\n";
const std::string_view kWholeManual = "man fibonacci";

long long read(int descriptor, char* bytes, std::size_t count) {
    return waitedOut(descriptor, POLLIN, SO_RCVTIMEO, [&] {
        return ::read(descriptor, bytes, std::min<std::size_t>(count, SSIZE_MAX));
    });
}

long long write(int descriptor, std::span<const std::string_view> pieces) {
#ifdef IOV_MAX
    constexpr std::size_t kMostPieces = IOV_MAX;
#else
    constexpr std::size_t kMostPieces = 16;  // the least POSIX allows
#endif
    // Static, as the stack may be as small as 8 KiB; the program writes from
    // one thread.
    static iovec vectors[kMostPieces];
    const std::size_t count = std::min(pieces.size(), kMostPieces);
    for (std::size_t k = 0; k < count; ++k) {
        vectors[k] = {const_cast<char*>(pieces[k].data()), pieces[k].size()};
    }
    return waitedOut(descriptor, POLLOUT, SO_SNDTIMEO,
                     [&] { return ::writev(descriptor, vectors, static_cast<int>(count)); });
}

long long offsetOf(int descriptor) {
    return lseek(descriptor, 0, SEEK_CUR);
}

bool setOffset(int descriptor, long long offset) {
    return lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) == offset;
}

Kind kindOf(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        return Kind::stream;
    }
    return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) ? Kind::file : Kind::other;
}

int close(int descriptor) {
    return ::close(descriptor) == 0 ? 0 : errno;
}

void setBinaryInput() {}

void growPipe(int descriptor, std::size_t bytes) {
#ifdef F_SETPIPE_SZ
    const int capacity = fcntl(descriptor, F_GETPIPE_SZ);
    if (capacity >= 0 && static_cast<std::size_t>(capacity) < bytes) {
        fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(bytes));  // refused, it stays as it is
    }
#endif
}

}  // namespace sys
