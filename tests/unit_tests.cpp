// Tests of the program's parts on their own:
//
//   fibonacci_unit_tests addition       the digit addition, every kernel that
//                                       runs here against known sums and the
//                                       plain kernel
//   fibonacci_unit_tests output         the block size for each kind of
//                                       sink and the blocks the output goes
//                                       out in
//   fibonacci_unit_tests vector-support the vector kernels the program finds
//                                       usable and the one it adds with,
//                                       against what Linux says of this
//                                       processor (skipped elsewhere)
//   fibonacci_unit_tests processors     the vector features that each of a
//                                       table of processors' answers lets
//                                       the program use, and the kernels
//                                       that each set of features runs and
//                                       the one the program takes with it

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check.hpp"
#include "kernels.hpp"
#include "processor.hpp"
#include "standard_streams.hpp"
#include "terms.hpp"

namespace {

using check::expect;
using check::expectSame;

// The addition itself: every kernel against a known sum or the plain kernel.

// One digit position per lane byte, eight to a lane; the vector kernels take
// 16 (portable vectors), 32 (AVX2) or 64 (AVX-512) digits at a time and
// finish with whole words.
constexpr std::size_t kLane = kernels::kDigitsPerWord;

// Adds with every kernel that runs here and compares with `expected`, or,
// where that is empty, every other kernel with what the plain kernel gives.
void expectSums(const std::string& sum, const std::string& addend, std::string expected,
                const std::string& what) {
    const bool againstPlain = expected.empty();
    if (againstPlain) {
        expected = sum;
        kernels::adder(kernels::Kernel::plain)(expected, addend);
    }
    for (const kernels::Kernel kernel : kernels::kAllKernels) {
        if (!kernels::runsHere(kernel) || (againstPlain && kernel == kernels::Kernel::plain)) {
            continue;
        }
        std::string actual = sum;
        kernels::adder(kernel)(actual, addend);
        expectSame(actual, expected,
                   std::string(kernels::name(kernel)) + ": " + what + ", length " +
                       std::to_string(sum.size()));
    }
}

// `length` digits: `first`, then `rest` repeated.
std::string digitsOf(std::size_t length, char first, char rest) {
    std::string number(length, rest);
    number.front() = first;
    return number;
}

// Terms through the program's own path, terms::sum: a term of `length`
// nines plus 1 needs one digit more, which at a multiple of eight digits is a
// new word, and from 16 digits on, every doubling of the buffers; that sum
// plus the nines again, 2 * 10^length - 1, is a one and `length` nines.
void termCases() {
    for (const kernels::Kernel kernel : kernels::kAllKernels) {
        if (!kernels::runsHere(kernel)) {
            continue;
        }
        const kernels::Adder add = kernels::adder(kernel);
        for (const std::size_t length : std::initializer_list<std::size_t>{
                 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128}) {
            const std::string nines(length, '9');
            const std::string what =
                std::string(kernels::name(kernel)) + ", " + std::to_string(length) + " nines";
            const terms::Term c = terms::sum(terms::Term("1"), terms::Term(nines), add);
            expectSame(std::string(c.withSpace()), '1' + std::string(length, '0') + ' ',
                       what + " plus 1");
            const terms::Term d = terms::sum(terms::Term(nines), c, add);
            expectSame(std::string(d.withSpace()), '1' + nines + ' ', what + ", twice, plus 1");
        }
    }
}

void additionCases() {
    // Which kernels this run covers, and the one the program takes here.
    std::cout << "addition: kernels that run here:";
    for (const kernels::Kernel kernel : kernels::kAllKernels) {
        if (kernels::runsHere(kernel)) {
            std::cout << ' ' << kernels::name(kernel);
        }
    }
    std::cout << "; the program takes " << kernels::name(kernels::chosen()) << '\n';

    // Every length from one lane to past four AVX-512 vectors, so that every
    // vector width meets lengths it does not divide.
    for (std::size_t length = kLane; length <= 4 * 64 + 3 * kLane; length += kLane) {
        const std::string nines = digitsOf(length, '0', '9');
        std::string one = digitsOf(length, '0', '0');
        one.back() = '1';
        const std::string power = digitsOf(length, '1', '0');
        // A carry that starts in the last digit and crosses every lane and
        // vector boundary.
        expectSums(nines, one, power, "a carry through every digit");
        expectSums(one, nines, power, "the same with the roles swapped");
        // Lanes whose digits all sum to 9: with nothing coming in they stay
        // nines; a carry from the last digit runs through all of them.
        std::string counting = digitsOf(length, '0', '0');
        std::string complement = counting;
        for (std::size_t k = 1; k < length; ++k) {
            counting[k] = static_cast<char>('0' + k % 10);
            complement[k] = static_cast<char>('9' - k % 10);
        }
        expectSums(counting, complement, nines, "digit sums of 9 and no carry");
        complement.back() = static_cast<char>(complement.back() + 1);
        expectSums(counting, complement, power, "digit sums of 9 and a carry from the end");
        const std::string zeros = digitsOf(length, '0', '0');
        expectSums(zeros, zeros, zeros, "zeros");
    }

    // Numbers built lane by lane, each lane one of: random digits, digit sums
    // of all 9 (passes a carry through), a top digit sum of 10 or more (carries
    // out whatever comes in), or zeros; so runs of all-nine lanes of every
    // length stand next to lanes that do and do not carry, at every position
    // within a vector.
    std::mt19937 random(20261215);
    const auto digit = [&random](int low, int high) {
        return static_cast<char>('0' + std::uniform_int_distribution<int>(low, high)(random));
    };
    enum Lane { kRandom, kAllNines, kCarriesOut, kZeros };
    for (int trial = 0; trial < 3000; ++trial) {
        const std::size_t lanes = std::uniform_int_distribution<std::size_t>(1, 40)(random);
        const int nineWeight = trial % 2 == 0 ? 1 : 6;  // half the trials favour nines
        std::discrete_distribution<int> laneKind({2.0, double(nineWeight), 1.0, 1.0});
        std::string sum;
        std::string addend;
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const int kind = laneKind(random);
            for (std::size_t k = 0; k < kLane; ++k) {
                char x = '0';
                char y = '0';
                if (kind == kRandom) {
                    x = digit(0, 9);
                    y = digit(0, 9);
                } else if (kind == kAllNines) {
                    x = digit(0, 9);
                    y = static_cast<char>('9' - (x - '0'));
                } else if (kind == kCarriesOut) {
                    x = digit(k == 0 ? 1 : 0, 9);
                    y = k == 0 ? digit(10 - (x - '0'), 9) : digit(0, 9);
                }
                sum += x;
                addend += y;
            }
        }
        // The top digits must add up without a carry.
        sum.front() = '0';
        addend.front() = '0';
        expectSums(sum, addend, "", "lanes built at random, trial " + std::to_string(trial));
    }

    termCases();
}

// ---------------------------------------------------------------------------
// The output: the block size each kind of sink gets, and every byte arriving
// in order, in whole blocks, whatever pieces it is written in.

#ifdef _WIN32
int descriptorOf(std::FILE* file) {
    return _fileno(file);
}
void closeDescriptor(int descriptor) {
    _close(descriptor);
}
#else
int descriptorOf(std::FILE* file) {
    return fileno(file);
}
void closeDescriptor(int descriptor) {
    close(descriptor);
}
#endif

// Everything written to a temporary file so far.
std::string writtenSoFar(std::FILE* file) {
    std::rewind(file);
    std::string contents;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        contents.append(buffer, got);
    }
    return contents;
}

void blockSizeForSinkCases() {
    struct Sink {
        const char* what;
        int descriptor;
        std::size_t blockSize;
    };
    std::vector<Sink> sinks;
    std::FILE* file = std::tmpfile();
    sinks.push_back({"a regular file", descriptorOf(file), io::kLargeBlock});
    int ends[2];
#ifdef _WIN32
    _pipe(ends, 4096, _O_BINARY);
    sinks.push_back({"a pipe", ends[1], io::kSmallBlock});
    sinks.push_back({"the null device", _open("NUL", _O_WRONLY), io::kLargeBlock});
#else
    pipe(ends);
    sinks.push_back({"a pipe", ends[1], io::kSmallBlock});
    sinks.push_back({"/dev/null", open("/dev/null", O_WRONLY), io::kLargeBlock});
    int sockets[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sockets);
    sinks.push_back({"a stream socket", sockets[0], io::kSmallBlock});
#endif
    for (const Sink& sink : sinks) {
        expect(io::blockSizeFor(sink.descriptor) == sink.blockSize,
               std::string(sink.what) + ": blocks of " +
                   std::to_string(io::blockSizeFor(sink.descriptor)) + " bytes, want " +
                   std::to_string(sink.blockSize));
    }
    std::fclose(file);
    // The other sinks, and the pipe's and the socket's other ends, were opened here.
    for (std::size_t k = 1; k < sinks.size(); ++k) {
        closeDescriptor(sinks[k].descriptor);
    }
    closeDescriptor(ends[0]);
#ifndef _WIN32
    closeDescriptor(sockets[1]);
#endif
}

// `total` distinct bytes in pieces that end one byte before, at and one byte
// after each block edge in turn (now and then a single byte, put alone), the
// edges lying at the cumulative sums of `blocks`.
std::vector<std::string> piecesAroundEdges(const std::string& bytes,
                                           const std::vector<std::size_t>& blocks) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    std::size_t edge = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        edge += blocks[k];
        const std::size_t end = std::min(edge - 1 + k % 3, bytes.size());
        if (end > at + 1 && k % 4 == 1) {
            pieces.push_back(bytes.substr(at, 1));
            ++at;
        }
        if (end > at) {
            pieces.push_back(bytes.substr(at, end - at));
            at = end;
        }
    }
    pieces.push_back(bytes.substr(at));
    return pieces;
}

void writePieces(std::ostream& stream, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
        if (piece.size() == 1) {
            stream.put(piece[0]);
        } else {
            stream.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
    }
    stream.flush();
}

std::string distinctBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        bytes[k] = static_cast<char>('0' + (k * 7 + k / 9973) % 10);
    }
    return bytes;
}

// The output ending at a block edge, one byte past one and one byte short of
// one, with both sizes: into a file, which gets small blocks and then large
// ones, every byte in order; and on Linux into a socket that keeps each write
// a record of its own, the small blocks seen write by write.
void blockEdgeCases() {
    std::vector<std::size_t> largeSchedule(io::kLargeBlockAfter / io::kSmallBlock, io::kSmallBlock);
    largeSchedule.insert(largeSchedule.end(), 3, io::kLargeBlock);
    const std::vector<std::size_t> smallSchedule(9, io::kSmallBlock);
    for (const std::size_t last : {std::size_t{0}, std::size_t{1}, io::kLargeBlock - 1}) {
        std::size_t total = last;
        for (const std::size_t block : largeSchedule) {
            total += block;
        }
        const std::string bytes = distinctBytes(total);
        std::FILE* file = std::tmpfile();
        {
            io::DescriptorOutput output(descriptorOf(file));
            std::ostream stream(&output);
            writePieces(stream, piecesAroundEdges(bytes, largeSchedule));
            expect(output.error() == 0, "into a file: no write error");
        }
        expectSame(writtenSoFar(file), bytes,
                   "into a file, ending " + std::to_string(last) + " bytes past a block edge");
        std::fclose(file);
    }
#ifdef __linux__
    for (const std::size_t last : {std::size_t{0}, std::size_t{1}, io::kSmallBlock - 1}) {
        const std::string what =
            "into a socket, ending " + std::to_string(last) + " bytes past a block edge";
        const std::size_t total = smallSchedule.size() * io::kSmallBlock + last;
        const std::string bytes = distinctBytes(total);
        int sockets[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets);
        std::string received;
        std::vector<std::size_t> records;
        std::thread reader([&] {
            std::vector<char> record(2 * io::kLargeBlock);
            for (ssize_t got; (got = recv(sockets[1], record.data(), record.size(), 0)) > 0;) {
                received.append(record.data(), static_cast<std::size_t>(got));
                records.push_back(static_cast<std::size_t>(got));
            }
        });
        {
            io::DescriptorOutput output(sockets[0]);
            std::ostream stream(&output);
            writePieces(stream, piecesAroundEdges(bytes, smallSchedule));
            expect(output.error() == 0, what + ": no write error");
        }
        shutdown(sockets[0], SHUT_WR);
        reader.join();
        close(sockets[0]);
        close(sockets[1]);
        expectSame(received, bytes, what);
        std::vector<std::size_t> expected(smallSchedule.size(), io::kSmallBlock);
        if (last > 0) {
            expected.push_back(last);
        }
        expect(records == expected, what + ": " + std::to_string(records.size()) +
                                        " writes, want whole blocks and then the rest");
    }
#endif
}

void outputCases() {
    blockSizeForSinkCases();
    blockEdgeCases();
}

// The program asks the processor itself which vector kernels it may use. Linux
// lists in /proc/cpuinfo the features the processor has and the kernel enabled
// (it leaves out those whose registers it does not save), so the two must
// agree. Returns false where there is no such list to compare with.
bool vectorSupportCases() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    if (line.empty()) {
        std::cout << "vector-support: skipped, no /proc/cpuinfo to compare with\n";
        return false;
    }
    std::istringstream listed(line.substr(line.find(':') + 1));
    std::vector<std::string> flags;
    for (std::string flag; listed >> flag;) {
        flags.push_back(flag);
    }
    const auto has = [&flags](const std::string& flag) {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    };
#if defined(__x86_64__)
    const bool avx2 = has("avx2");
    const bool avx512 = has("avx512f") && has("avx512bw") && has("avx512vbmi");
#else
    // Nothing but x86-64 has these kernels, whatever the processor says.
    const bool avx2 = false;
    const bool avx512 = false;
    static_cast<void>(has);
#endif
    expect(kernels::runsHere(kernels::Kernel::avx2) == avx2,
           "the AVX2 kernel runs here exactly when Linux lists avx2");
    expect(kernels::runsHere(kernels::Kernel::avx512) == avx512,
           "the AVX-512 kernel runs here exactly when Linux lists avx512f, avx512bw and "
           "avx512vbmi");

    // Every AArch64 processor has Advanced SIMD, so there the program adds
    // with the 16-byte vector kernel wherever the build has it, and on x86-64
    // wherever the processor has SSSE3 with a fast byte shuffle.
    const bool vector16Built = kernels::adder(kernels::Kernel::vector16) != nullptr;
#if defined(__aarch64__)
    const bool vector16 = vector16Built;
#elif defined(__x86_64__)
    const bool ssse3 = vector16Built && has("ssse3");
    expect(kernels::runsHere(kernels::Kernel::vector16) == ssse3,
           "the 16-byte vector kernel runs here exactly when Linux lists ssse3");
    // Where the byte shuffle is slow, which Linux does not list, the
    // processors group checks.
    const bool vector16 =
        ssse3 && (processor::usableFeaturesHere() & processor::kFastByteShuffle) != 0;
#else
    // Not Linux's list to say (under qemu-user it is the host's): the
    // processors group checks the pick here.
    const bool vector16 = kernels::chosen() == kernels::Kernel::vector16;
    static_cast<void>(vector16Built);
#endif

    // The program adds with the last kernel of the list, the widest, that this
    // processor runs by Linux's word: neither a narrower one (the same bytes,
    // many times slower) nor one the processor lacks. chosenKernel is the
    // program's own choice, from kernel_choice.cpp, linked in as in the program.
    const auto runsByLinux = [&](kernels::Kernel kernel) {
        return kernel == kernels::Kernel::avx2       ? avx2
               : kernel == kernels::Kernel::avx512   ? avx512
               : kernel == kernels::Kernel::vector16 ? vector16
                                                     : true;
    };
    kernels::Kernel widest = kernels::kAllKernels[0];
    for (const kernels::Kernel kernel : kernels::kAllKernels) {
        if (runsByLinux(kernel)) {
            widest = kernel;
        }
    }
    const auto named = [](kernels::Kernel kernel) { return std::string(kernels::name(kernel)); };
    expect(kernels::chosen() == widest, "the program adds with the " + named(widest) +
                                            " kernel, the widest that runs here, not " +
                                            named(kernels::chosen()));
    return true;
}

// The kernels this build runs with each set of features and the one the
// program takes, the rule at the table in src/kernels.cpp, whatever machine
// runs the test.
void kernelPickCases() {
    using kernels::Kernel;
    struct Pick {
        const char* what;
        processor::Features usable;
        std::initializer_list<Kernel> runs;  // of those this build has
        Kernel taken;
    };
    [[maybe_unused]] constexpr processor::Features kFastSsse3 =
        processor::kSsse3 | processor::kFastByteShuffle;
    const Pick picks[] = {
#if defined(__x86_64__)
        {"x86-64 without SSSE3", 0, {Kernel::plain, Kernel::words}, Kernel::words},
        {"the Silvermont line: SSSE3 with a slow byte shuffle",
         processor::kSsse3,
         {Kernel::plain, Kernel::words, Kernel::vector16},
         Kernel::words},
        {"SSSE3", kFastSsse3, {Kernel::plain, Kernel::words, Kernel::vector16}, Kernel::vector16},
        {"AVX2",
         kFastSsse3 | processor::kAvx2,
         {Kernel::plain, Kernel::words, Kernel::vector16, Kernel::avx2},
         Kernel::avx2},
        {"AVX2 without SSSE3",
         processor::kAvx2,
         {Kernel::plain, Kernel::words, Kernel::avx2},
         Kernel::avx2},
        {"AVX-512",
         kFastSsse3 | processor::kAvx2 | processor::kAvx512Vbmi,
         {Kernel::plain, Kernel::words, Kernel::vector16, Kernel::avx2, Kernel::avx512},
         Kernel::avx512},
#elif defined(__i386__)
        {"32-bit x86 with SSSE3",
         kFastSsse3,
         {Kernel::plain, Kernel::words, Kernel::vector16},
         Kernel::words},
#elif defined(__aarch64__)
        {"AArch64", 0, {Kernel::plain, Kernel::words, Kernel::vector16}, Kernel::vector16},
#elif defined(__s390x__)
        {"s390x before z13", 0, {Kernel::plain, Kernel::words}, Kernel::words},
        {"s390x from z13 on",
         processor::kS390Vectors,
         {Kernel::plain, Kernel::words, Kernel::vector16},
         Kernel::vector16},
#else
        {"a processor without vector kernels", 0, {Kernel::plain, Kernel::words}, Kernel::words},
#endif
    };
    for (const Pick& pick : picks) {
        for (const Kernel kernel : kernels::kAllKernels) {
            const bool listed =
                std::find(pick.runs.begin(), pick.runs.end(), kernel) != pick.runs.end();
            const bool runs = listed && kernels::adder(kernel) != nullptr;
            expect(kernels::runsWith(kernel, pick.usable) == runs,
                   std::string(pick.what) + ": " + std::string(kernels::name(kernel)) +
                       (runs ? " runs" : " does not run"));
        }
        expect(kernels::takenWith(pick.usable) == pick.taken,
               std::string(pick.what) + ": the program takes " +
                   std::string(kernels::name(pick.taken)) + ", not " +
                   std::string(kernels::name(kernels::takenWith(pick.usable))));
    }
}

// The vector features each processor's answers let the program use, whatever
// machine runs the test.
// The bits are written out here from the processors' manuals, apart from the
// program's own names for them. Each row takes away one thing a kernel needs
// from a processor that has the rest, so that a requirement left out of the
// program makes some row grant a feature the processor cannot use.
void processorCases() {
    // CPUID leaf 1, ECX.
    constexpr unsigned kSsse3 = 1u << 9;
    constexpr unsigned kOsxsave = 1u << 27;
    constexpr unsigned kAvx = 1u << 28;
    // CPUID leaf 7, EBX and ECX.
    constexpr unsigned kAvx2 = 1u << 5;
    constexpr unsigned kAvx512f = 1u << 16;
    constexpr unsigned kAvx512bw = 1u << 30;
    constexpr unsigned kAvx512vbmi = 1u << 1;
    // XCR0: x87, SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM.
    constexpr unsigned long long kX87 = 1, kSse = 2, kAvxState = 4, kOpmask = 32, kZmmHi256 = 64,
                                 kHi16Zmm = 128;
    constexpr unsigned long long kYmm = kX87 | kSse | kAvxState;
    constexpr unsigned long long kZmm = kYmm | kOpmask | kZmmHi256 | kHi16Zmm;
    constexpr unsigned kLeaf1 = kSsse3 | kOsxsave | kAvx;
    constexpr unsigned kAvx512 = kAvx2 | kAvx512f | kAvx512bw;
    // CPUID leaf 1, EAX: stepping, model, family 6, extended model.
    constexpr auto family6 = [](unsigned model) {
        return 0x600u | (model & 0xF) << 4 | (model & 0xF0) << 12;
    };
    // Linux's AT_HWCAP on s390x: the vector facility.
    constexpr unsigned long long kS390Vx = 1u << 11;

    // What the kernels take: none of the vector ones, SSSE3 with a slow byte
    // shuffle or with a fast one, with AVX2, with both AVX2 and AVX-512, or
    // AVX2 and AVX-512 without SSSE3; s390x's vector registers.
    constexpr processor::Features kWords = 0;
    constexpr processor::Features kSlowSsse3 = processor::kSsse3;
    constexpr processor::Features kUpToSsse3 = kSlowSsse3 | processor::kFastByteShuffle;
    constexpr processor::Features kUpToAvx2 = kUpToSsse3 | processor::kAvx2;
    constexpr processor::Features kUpToAvx512 = kUpToAvx2 | processor::kAvx512Vbmi;
    constexpr processor::Features kAvxOnly = processor::kAvx2 | processor::kAvx512Vbmi;
    const auto named = [](processor::Features features) {
        return std::string(features == kWords                    ? "none"
                           : features == kSlowSsse3              ? "SSSE3 with a slow byte shuffle"
                           : features == kUpToSsse3              ? "SSSE3"
                           : features == kUpToAvx2               ? "SSSE3 and AVX2"
                           : features == kUpToAvx512             ? "SSSE3, AVX2 and AVX-512"
                           : features == kAvxOnly                ? "AVX2 and AVX-512 without SSSE3"
                           : features == processor::kS390Vectors ? "s390x vector registers"
                                                                 : "another set");
    };
    struct Processor {
        const char* what;
        // Highest leaf, leaf 1 ECX, leaf 7 EBX and ECX, XCR0, leaf 1 EAX,
        // Intel, AT_HWCAP.
        processor::Answers answers;
        processor::Features usable;
    };
    const Processor processors[] = {
        {"baseline x86-64: SSE2 alone", {13, 0, 0, 0, 0}, kWords},
        {"highest leaf exactly 7: AVX2", {7, kLeaf1, kAvx2, 0, kYmm}, kUpToAvx2},
        {"Nehalem (Intel, model 0x1A): SSSE3",
         {11, kSsse3, 0, 0, 0, family6(0x1A), true},
         kUpToSsse3},
        {"Silvermont (model 0x37): SSSE3, a slow byte shuffle",
         {11, kSsse3, 0, 0, 0, family6(0x37), true},
         kSlowSsse3},
        {"Goldmont (model 0x5C)",
         {21, kLeaf1 & ~kAvx, 0, 0, kX87 | kSse, family6(0x5C), true},
         kSlowSsse3},
        {"Tremont (model 0x9C)",
         {27, kLeaf1 & ~kAvx, 0, 0, kX87 | kSse, family6(0x9C), true},
         kSlowSsse3},
        {"not Intel, with Silvermont's family and model",
         {11, kSsse3, 0, 0, 0, family6(0x37)},
         kUpToSsse3},
        {"Intel, Silvermont's model number in family 15",
         {11, kSsse3, 0, 0, 0, 0xF00 | 0x370, true},
         kUpToSsse3},
        {"s390x with the vector facility",
         {0, 0, 0, 0, 0, 0, false, kS390Vx},
         processor::kS390Vectors},
        {"s390x without it", {0, 0, 0, 0, 0, 0, false, ~kS390Vx}, kWords},
        {"Core 2: SSSE3, without OSXSAVE (the system saves XMM with FXSAVE)",
         {10, kSsse3, 0, 0, 0},
         kUpToSsse3},
        {"no leaf 7 (its words there are another leaf's)",
         {5, kLeaf1, kAvx512, kAvx512vbmi, kZmm},
         kUpToSsse3},
        {"without OSXSAVE (XCR0 not to be trusted)",
         {13, kSsse3 | kAvx, kAvx512, kAvx512vbmi, kZmm},
         kUpToSsse3},
        {"AVX without AVX2", {13, kLeaf1, 0, 0, kYmm}, kUpToSsse3},
        {"Haswell: AVX2", {13, kLeaf1, kAvx2, 0, kYmm}, kUpToAvx2},
        {"AVX-512F and BW without VBMI", {13, kLeaf1, kAvx512, 0, kZmm}, kUpToAvx2},
        {"AVX-512 with VBMI", {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm}, kUpToAvx512},
        {"a system that saves x87 and SSE state only",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kX87 | kSse},
         kUpToSsse3},
        {"a system that saves no SSE state",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm & ~kSse},
         kWords},
        {"a system that saves x87 state alone, SSSE3 without AVX",
         {13, kSsse3 | kOsxsave, 0, 0, kX87},
         kWords},
        {"a system that saves no upper YMM halves",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm & ~kAvxState},
         kUpToSsse3},
        {"a system that saves YMM but not ZMM or opmask",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kYmm},
         kUpToAvx2},
        {"a system that saves no opmask",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm & ~kOpmask},
         kUpToAvx2},
        {"a system that saves no upper ZMM halves",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm & ~kZmmHi256},
         kUpToAvx2},
        {"a system that saves no ZMM16 to 31",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm & ~kHi16Zmm},
         kUpToAvx2},
        {"a hypervisor that hides SSSE3",
         {13, kLeaf1 & ~kSsse3, kAvx512, kAvx512vbmi, kZmm},
         kAvxOnly},
        {"a hypervisor that hides AVX",
         {13, kSsse3 | kOsxsave, kAvx512, kAvx512vbmi, kZmm},
         kUpToSsse3},
        {"a hypervisor that hides AVX2",
         {13, kLeaf1, kAvx512 & ~kAvx2, kAvx512vbmi, kZmm},
         kUpToSsse3},
        {"a hypervisor that hides AVX512F",
         {13, kLeaf1, kAvx512 & ~kAvx512f, kAvx512vbmi, kZmm},
         kUpToAvx2},
        {"a hypervisor that hides AVX512BW",
         {13, kLeaf1, kAvx512 & ~kAvx512bw, kAvx512vbmi, kZmm},
         kUpToAvx2},
    };
    for (const Processor& each : processors) {
        const processor::Features usable = processor::usableFeatures(each.answers);
        expect(usable == each.usable,
               std::string(each.what) + ": " + named(each.usable) + ", not " + named(usable));
    }
    kernelPickCases();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string group = argc == 2 ? argv[1] : "";
    if (group == "addition") {
        additionCases();
    } else if (group == "output") {
        outputCases();
    } else if (group == "vector-support") {
        if (!vectorSupportCases()) {
            return 77;
        }
    } else if (group == "processors") {
        processorCases();
    } else {
        std::cerr << "usage: fibonacci_unit_tests addition|output|vector-support|processors\n";
        return 2;
    }
    return check::report(group);
}
