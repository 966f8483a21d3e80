// Differential fuzzing of the input buffer: the same bytes, in a file, are
// read through io::DescriptorInput by `std::istream >> int` as the program
// reads its number, once in whole reads and once in reads cut short at random
// sizes and interrupted (EINTR) at random. Both must give the same number,
// the same stream state, no error, and, once the buffer is gone, the same
// offset for the next reader: the one that std::istringstream, reading the
// same bytes, says the number ends at.
//
// The short and interrupted reads are the system's: the build links this
// fuzzer with `-Wl,--wrap=read`, so that the buffer's calls of read() come
// here, and the class is tested as the program has it, with no hook of its
// own.
//
// The input: a byte that says how many bytes of read sizes follow, those
// bytes, then the bytes that are read.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "standard_streams.hpp"

// The names the linker's --wrap gives the system's read() and its stand-in.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker chooses them
extern "C" ssize_t __real_read(int descriptor, void* bytes, std::size_t count);
// NOLINTNEXTLINE(bugprone-reserved-identifier): as above
extern "C" ssize_t __wrap_read(int descriptor, void* bytes, std::size_t count);

namespace {

// How the reads of the file go while `cut` is set; other reads, those of
// libFuzzer itself among them, go straight to the system.
struct ReadPlan {
    int descriptor = -1;
    bool cut = false;
    std::string_view sizes;  // one byte per read, taken in turn, from the start again at the end
    std::size_t next = 0;
    bool interrupted = false;  // the last read was, so this one is not, so every run ends
    std::size_t calls = 0;
};
ReadPlan plan;

// What the number's reader saw, and where it left the file.
struct Outcome {
    int n = 0;
    std::ios::iostate state = std::ios::goodbit;
    int error = 0;
    long long offset = -1;

    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& outcome) {
    return "n " + std::to_string(outcome.n) + ", state " +
           std::to_string(static_cast<int>(outcome.state)) + ", error " +
           std::to_string(outcome.error) + ", offset " + std::to_string(outcome.offset);
}

int theFile() {
    static const int descriptor = [] {
        const int made = memfd_create("fuzzed-input", MFD_CLOEXEC);
        if (made < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return made;
    }();
    return descriptor;
}

void fill(int descriptor, std::string_view bytes) {
    if (ftruncate(descriptor, 0) != 0) {
        std::perror("ftruncate");
        std::abort();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            pwrite(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (written <= 0) {
            std::perror("pwrite");
            std::abort();
        }
        done += static_cast<std::size_t>(written);
    }
}

Outcome readNumber(int descriptor, bool cut) {
    if (lseek(descriptor, 0, SEEK_SET) != 0) {
        std::perror("lseek");
        std::abort();
    }
    plan.descriptor = descriptor;
    plan.cut = cut;
    plan.next = 0;
    plan.interrupted = false;
    plan.calls = 0;
    Outcome outcome;
    {
        io::DescriptorInput input(descriptor);
        std::istream stream(&input);
        stream >> outcome.n;
        outcome.state = stream.rdstate();
        outcome.error = input.error();
        // As the program does once it has the number; its end must then hand
        // back nothing more.
        input.handBack();
        outcome.offset = lseek(descriptor, 0, SEEK_CUR);
    }
    plan.cut = false;
    if (lseek(descriptor, 0, SEEK_CUR) != outcome.offset) {
        fuzz::fail("the input's end moved the offset after the hand-back");
    }
    return outcome;
}

// std::istringstream's reading of the same bytes: the number, the state, and
// where the number's reader stopped.
Outcome modelOf(std::string_view bytes) {
    std::istringstream stream{std::string(bytes)};
    Outcome outcome;
    stream >> outcome.n;
    outcome.state = stream.rdstate();
    stream.clear();
    outcome.offset = static_cast<long long>(stream.tellg());
    return outcome;
}

std::string shown(std::string_view bytes) {
    std::string text;
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code >= 0x20 && code < 0x7F && byte != '\\') {
            text.push_back(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
            text += escaped;
        }
    }
    return text;
}

}  // namespace

// A read of the file while `cut` is set takes the next size byte: below 0x20
// it is interrupted (unless the one before was), from 0xF0 up it reads all it
// was asked for, and else at most the byte less 0x1F.
extern "C" ssize_t __wrap_read(int descriptor, void* bytes, std::size_t count) {
    if (!plan.cut || descriptor != plan.descriptor) {
        return __real_read(descriptor, bytes, count);
    }
    ++plan.calls;
    const auto size = plan.sizes.empty()
                          ? std::uint8_t{0xFF}
                          : static_cast<std::uint8_t>(plan.sizes[plan.next++ % plan.sizes.size()]);
    if (size < 0x20 && !plan.interrupted) {
        plan.interrupted = true;
        errno = EINTR;
        return -1;
    }
    plan.interrupted = false;
    if (size >= 0x20 && size < 0xF0 && count > std::size_t{size} - 0x1F) {
        count = std::size_t{size} - 0x1F;
    }
    return __real_read(descriptor, bytes, count);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes header(data, size);
    const std::size_t sizeCount =
        std::min<std::size_t>(header.next() % 64, size > 0 ? size - 1 : 0);
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    plan.sizes = all.substr(size > 0 ? 1 : 0, sizeCount);
    const std::string_view content = all.substr(size > 0 ? 1 + sizeCount : 0);

    const int descriptor = theFile();
    fill(descriptor, content);
    const Outcome whole = readNumber(descriptor, false);
    const Outcome cut = readNumber(descriptor, true);
    if (!content.empty() && plan.calls == 0) {
        fuzz::fail("no read came through the wrapper: is read() called by another name?");
    }
    const Outcome model = modelOf(content);
    if (cut != whole || whole != model) {
        fuzz::fail("the number's reader differs\n  bytes    \"" + shown(content) +
                   "\"\n  sizes    \"" + shown(plan.sizes) + "\"\n  whole    " + describe(whole) +
                   "\n  cut      " + describe(cut) + "\n  model    " + describe(model));
    }
    return 0;
}
