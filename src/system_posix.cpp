#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "system.hpp"

namespace sys {
namespace {

// Whether the socket's owner gave its calls a time limit: running out of it
// is an error, where any other EAGAIN only means "not ready yet".
bool hasTimeLimit(int descriptor, bool writing) {
    const int error = errno;
    timeval limit{};
    socklen_t size = sizeof limit;
    const bool has = getsockopt(descriptor, SOL_SOCKET, writing ? SO_SNDTIMEO : SO_RCVTIMEO, &limit,
                                &size) == 0 &&
                     (limit.tv_sec != 0 || limit.tv_usec != 0);
    errno = error;
    return has;
}

}  // namespace

const std::string_view kLineEnd = "\n";

long long read(int descriptor, char* bytes, std::size_t count) {
    return ::read(descriptor, bytes, std::min<std::size_t>(count, SSIZE_MAX));
}

long long write(int descriptor, const char* bytes, std::size_t count) {
    return ::write(descriptor, bytes, std::min<std::size_t>(count, SSIZE_MAX));
}

bool readyToRetry(int descriptor, bool writing) {
    if (errno == EINTR) {
        return true;
    }
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || hasTimeLimit(descriptor, writing)) {
        return false;
    }
    // Waited on whatever its flags say by now, as other processes share them
    // and may have cleared O_NONBLOCK since the call.
    pollfd ready = {descriptor, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    while (poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // Ready, or at an end or in error, which the next call reports.
    return true;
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

void prepare() {}

}  // namespace sys
