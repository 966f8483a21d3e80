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
//                                       the program use, and the kernel the
//                                       program takes on each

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
#include <deque>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "check.hpp"
#include "kernels.hpp"
#include "processor.hpp"
#include "standard_streams.hpp"
#include "system.hpp"
#include "terms.hpp"

namespace {

using check::expect;
using check::expectSame;

// The addition itself: every kernel against a known sum or the plain kernel.

// One digit position per lane byte, eight to a lane; the vector kernels take
// 16 (portable vectors), 32 (AVX2) or 64 (both AVX-512 forms) digits at a time
// and finish with whole words.
constexpr std::size_t kLane = kernels::kDigitsPerWord;

// Adds with every kernel that runs here and compares with `expected`, or,
// where that is empty, every other kernel with what the plain kernel gives.
void expectSums(const std::string& augend, const std::string& addend, std::string expected,
                const std::string& what) {
    const bool againstPlain = expected.empty();
    if (againstPlain) {
        expected.resize(augend.size());
        kernels::adder(kernels::Kernel::plain)(expected, augend, addend);
    }
    for (const kernels::Kernel kernel : kernels::kAllKernels) {
        if (!kernels::runsHere(kernel) || (againstPlain && kernel == kernels::Kernel::plain)) {
            continue;
        }
        // Into a buffer of its own, and in place of the augend.
        std::string actual(augend.size(), 'x');
        kernels::adder(kernel)(actual, augend, addend);
        std::string inPlace = augend;
        kernels::adder(kernel)(inPlace, inPlace, addend);
        const std::string where = std::string(kernels::name(kernel)) + ": " + what + ", length " +
                                  std::to_string(augend.size());
        expectSame(actual, expected, where);
        expectSame(inPlace, expected, where + ", in place");
    }
}

// `length` digits: `first`, then `rest` repeated.
std::string digitsOf(std::size_t length, char first, char rest) {
    std::string number(length, rest);
    number.front() = first;
    return number;
}

// Terms through the program's own path, Term::formSum: 5 * 10^(length - 1)
// + 1 and the number below 5 * 10^(length - 1), of `length` digits each, add
// up to 10^length with a carry through every digit, a digit more, which at a
// multiple of eight digits is a new word, and from 16 digits on, every
// doubling of the buffers; that sum plus the second, 15 * 10^(length - 1) - 1,
// is 14 and nines. Each is formed in a buffer that held a longer number, as a
// reused one may.
void termCases() {
    for (const kernels::Kernel kernel : kernels::kAllKernels) {
        if (!kernels::runsHere(kernel)) {
            continue;
        }
        const kernels::Adder add = kernels::adder(kernel);
        for (const std::size_t length : std::initializer_list<std::size_t>{
                 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128}) {
            const std::string what =
                std::string(kernels::name(kernel)) + ", " + std::to_string(length) + " digits";
            const terms::Term a(length == 1 ? "6" : '5' + std::string(length - 2, '0') + '1');
            const terms::Term b('4' + std::string(length - 1, '9'));
            terms::Term c(std::string(300, '7'));
            c.formSum(a, b, add);
            expectSame(std::string(c.withSpace()), '1' + std::string(length, '0') + ' ',
                       what + ", a carry through them all");
            terms::Term d(std::string(300, '7'));
            d.formSum(b, c, add);
            expectSame(std::string(d.withSpace()), "14" + std::string(length - 1, '9') + ' ',
                       what + ", and one more sum");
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
    sinks.push_back({"a regular file", descriptorOf(file), io::kFileBlock});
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

#ifdef __linux__
// A pipe is grown, never shrunk: one as large as the program makes them stays
// so when asked for less.
void pipeGrowthCases() {
    int ends[2];
    pipe(ends);
    if (fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(io::kPipeCapacity)) < 0) {
        std::cout << "not tried, the system keeps pipes smaller: a pipe never shrunk\n";
    } else {
        sys::growPipe(ends[1], io::kSmallBlock);
        const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
        expect(
            capacity == static_cast<int>(io::kPipeCapacity),
            "a pipe asked to grow to less than it holds: " + std::to_string(capacity) + " bytes");
    }
    close(ends[0]);
    close(ends[1]);
}
#endif

// Bytes put in place go out as they were when put, wherever the writes cut
// them, and the output counts them done only once they have: each run counted
// done is overwritten at once, as the program reuses a term's buffer. First a
// thousand runs of a byte behind one put in place, two in three with a copy
// through the stream after it, more pieces than a block holds; then runs of
// sizes around kInPlaceFrom and the blocks, a copy now and then, into a file,
// in small blocks and then large ones. Runs and copies end at a letter that
// changes, so that one out of place shows.
void inPlaceCases() {
    const std::size_t sizes[] = {1,
                                 kLane,
                                 io::kInPlaceFrom - 1,
                                 io::kInPlaceFrom,
                                 io::kInPlaceFrom + 1,
                                 5000,
                                 io::kSmallBlock - 1,
                                 io::kSmallBlock,
                                 io::kSmallBlock + 1,
                                 40000,
                                 io::kLargeBlock + 3,
                                 io::kFileBlock + io::kSmallBlock};
    std::mt19937 pick(7);
    std::deque<std::string> runs;  // each stays where it is as others are added
    std::string expected;
    std::FILE* file = std::tmpfile();
    {
        io::DescriptorOutput output(descriptorOf(file));
        std::ostream stream(&output);
        std::size_t overwritten = 0;
        bool ok = true;
        while (expected.size() < io::kLargeBlockAfter + 4 * io::kFileBlock) {
            const std::size_t size = runs.empty()          ? io::kInPlaceFrom
                                     : runs.size() <= 1000 ? 1
                                                           : sizes[pick() % std::size(sizes)];
            std::string& run = runs.emplace_back(distinctBytes(size));
            run.back() = static_cast<char>('A' + runs.size() % 26);
            expected += run;
            ok = output.putInPlace(run) && ok;
            if ((runs.size() <= 1000 && runs.size() % 3 != 0) || pick() % 8 == 0) {
                const char mark = static_cast<char>('a' + runs.size() % 26);
                stream << mark;
                expected += mark;
            }
            for (; overwritten < output.inPlaceDone(); ++overwritten) {
                runs[overwritten].assign(runs[overwritten].size(), 'x');
            }
        }
        stream.flush();
        expect(ok && output.error() == 0, "in place into a file: no write error");
        expect(output.inPlaceDone() == runs.size(), "in place: every run done after a flush");
    }
    expectSame(writtenSoFar(file), expected, "bytes put in place, into a file");
    std::fclose(file);
}

void outputCases() {
    blockSizeForSinkCases();
    blockEdgeCases();
    inPlaceCases();
#ifdef __linux__
    pipeGrowthCases();
#endif
}

// The program asks the processor itself which vector kernels it may use. Linux
// lists in /proc/cpuinfo the features the processor has and the kernel enabled
// (it leaves out those whose registers it does not save), so the two must
// agree. Returns false where there is no such list to compare with: on other
// processors than x86-64, whose lists name other features, and under
// qemu-user, where the list is the host's.
bool vectorSupportCases() {
#if defined(__x86_64__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
#else
    const std::string line;
#endif
    if (line.empty()) {
        std::cout << "vector-support: skipped, no list of this processor's x86-64 features\n";
        return false;
    }
    std::istringstream listed(line.substr(line.find(':') + 1));
    std::vector<std::string> flags;
    for (std::string flag; listed >> flag;) {
        flags.push_back(flag);
    }
    // Linux's names of what each kernel needs.
    const std::pair<kernels::Kernel, std::vector<std::string>> needs[] = {
        {kernels::Kernel::plain, {}},
        {kernels::Kernel::words, {}},
        {kernels::Kernel::vector16, {"ssse3"}},
        {kernels::Kernel::avx2, {"avx2"}},
        {kernels::Kernel::avx512bw, {"avx2", "avx512f", "avx512bw"}},
        {kernels::Kernel::avx512vbmi, {"avx2", "avx512f", "avx512bw", "avx512vbmi"}},
    };
    // The program adds with the last of the kernels that this processor runs
    // by Linux's word, neither a narrower one (the same bytes, many times
    // slower) nor one the processor lacks. chosen() is the program's own
    // choice, from kernel_choice.cpp, linked in as in the program.
    kernels::Kernel last = kernels::Kernel::plain;
    for (const auto& [kernel, names] : needs) {
        const bool runs =
            kernels::adder(kernel) != nullptr &&
            std::all_of(names.begin(), names.end(), [&flags](const std::string& name) {
                return std::find(flags.begin(), flags.end(), name) != flags.end();
            });
        expect(kernels::runsHere(kernel) == runs, std::string(kernels::name(kernel)) +
                                                      (runs ? " runs" : " does not run") +
                                                      " here by Linux's list of features");
        if (runs) {
            last = kernel;
        }
    }
    const auto named = [](kernels::Kernel kernel) { return std::string(kernels::name(kernel)); };
    expect(kernels::chosen() == last, "the program adds with the " + named(last) +
                                          " kernel, the last that runs here, not " +
                                          named(kernels::chosen()));
    return true;
}

// The features named processors' answers let the program use, and the kernel
// each gets (the rule at the table in src/kernels.cpp), whatever machine runs
// the test; where this build lacks that kernel, the features alone. The bits
// are written out here from the processors' manuals, apart from the program's
// own names for them. Rows of would-be processors each take away one thing a
// kernel needs from one that has the rest, so that a requirement left out of
// the program makes some row grant a feature the processor cannot use.
void processorCases() {
    using kernels::Kernel;
    const auto describe = [](processor::Features features) {
        std::string names;
        for (const auto& [bit, name] :
             {std::pair{processor::kVectors16, "16-byte vectors"},
              std::pair{processor::kAvx2, "AVX2"}, std::pair{processor::kAvx512Bw, "AVX-512BW"},
              std::pair{processor::kAvx512Vbmi, "VBMI"}}) {
            if ((features & bit) != 0) {
                names += (names.empty() ? "" : " + ") + std::string(name);
            }
        }
        return names.empty() ? std::string("none") : names;
    };
    const auto expectPick = [&describe](const std::string& what, processor::Features usable,
                                        processor::Features features, Kernel kernel) {
        expect(usable == features, what + ": " + describe(features) + ", not " + describe(usable));
        if (kernels::adder(kernel) != nullptr) {
            const Kernel taken = kernels::kernelFor(usable);
            expect(taken == kernel, what + ": the program takes " +
                                        std::string(kernels::name(kernel)) + ", not " +
                                        std::string(kernels::name(taken)));
        }
    };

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

    constexpr processor::Features kNone = 0;
    constexpr processor::Features kUpToSsse3 = processor::kVectors16;
    constexpr processor::Features kUpToAvx2 = kUpToSsse3 | processor::kAvx2;
    constexpr processor::Features kUpToAvx512Bw = kUpToAvx2 | processor::kAvx512Bw;
    constexpr processor::Features kUpToVbmi = kUpToAvx512Bw | processor::kAvx512Vbmi;
    struct X86Processor {
        const char* what;
        processor::X86Answers answers;  // highest leaf, leaf 1 ECX, leaf 7 EBX, ECX, XCR0
        processor::Features usable;
        Kernel kernel;
    };
    const X86Processor x86Processors[] = {
        {"baseline x86-64: SSE2 alone", {13, 0, 0, 0, 0}, kNone, Kernel::words},
        {"Core 2: SSSE3, without OSXSAVE (the system saves XMM with FXSAVE)",
         {10, kSsse3, 0, 0, 0},
         kUpToSsse3,
         Kernel::vector16},
        {"Nehalem: SSSE3", {11, kSsse3, 0, 0, 0}, kUpToSsse3, Kernel::vector16},
        {"Goldmont: SSSE3 and XSAVE, no AVX",
         {21, kLeaf1 & ~kAvx, 0, 0, kX87 | kSse},
         kUpToSsse3,
         Kernel::vector16},
        {"Sandy Bridge: AVX without AVX2", {13, kLeaf1, 0, 0, kYmm}, kUpToSsse3, Kernel::vector16},
        {"Haswell: AVX2", {13, kLeaf1, kAvx2, 0, kYmm}, kUpToAvx2, Kernel::avx2},
        {"highest leaf exactly 7: AVX2", {7, kLeaf1, kAvx2, 0, kYmm}, kUpToAvx2, Kernel::avx2},
        {"Skylake-SP: AVX-512 F and BW without VBMI",
         {22, kLeaf1, kAvx512, 0, kZmm},
         kUpToAvx512Bw,
         Kernel::avx512bw},
        {"Ice Lake server: AVX-512 with VBMI",
         {27, kLeaf1, kAvx512, kAvx512vbmi, kZmm},
         kUpToVbmi,
         Kernel::avx512vbmi},
        {"no leaf 7 (its words there are another leaf's)",
         {5, kLeaf1, kAvx512, kAvx512vbmi, kZmm},
         kUpToSsse3,
         Kernel::vector16},
        {"without OSXSAVE (XCR0 not to be trusted)",
         {13, kSsse3 | kAvx, kAvx512, kAvx512vbmi, kZmm},
         kUpToSsse3,
         Kernel::vector16},
        {"VBMI without AVX512BW",
         {13, kLeaf1, kAvx512 & ~kAvx512bw, kAvx512vbmi, kZmm},
         kUpToAvx2,
         Kernel::avx2},
        {"a system that saves x87 and SSE state only",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kX87 | kSse},
         kUpToSsse3,
         Kernel::vector16},
        {"a system that saves no SSE state",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm & ~kSse},
         kNone,
         Kernel::words},
        {"a system that saves x87 state alone, SSSE3 without AVX",
         {13, kSsse3 | kOsxsave, 0, 0, kX87},
         kNone,
         Kernel::words},
        {"a system that saves no upper YMM halves",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm & ~kAvxState},
         kUpToSsse3,
         Kernel::vector16},
        {"a system that saves YMM but not ZMM or opmask",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kYmm},
         kUpToAvx2,
         Kernel::avx2},
        {"a system that saves no opmask",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm & ~kOpmask},
         kUpToAvx2,
         Kernel::avx2},
        {"a system that saves no upper ZMM halves",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm & ~kZmmHi256},
         kUpToAvx2,
         Kernel::avx2},
        {"a system that saves no ZMM16 to 31",
         {13, kLeaf1, kAvx512, kAvx512vbmi, kZmm & ~kHi16Zmm},
         kUpToAvx2,
         Kernel::avx2},
        {"a hypervisor that hides SSSE3",
         {13, kLeaf1 & ~kSsse3, kAvx512, kAvx512vbmi, kZmm},
         kUpToVbmi & ~processor::kVectors16,
         Kernel::avx512vbmi},
        {"a hypervisor that hides AVX",
         {13, kSsse3 | kOsxsave, kAvx512, kAvx512vbmi, kZmm},
         kUpToSsse3,
         Kernel::vector16},
        {"a hypervisor that hides AVX2",
         {13, kLeaf1, kAvx512 & ~kAvx2, kAvx512vbmi, kZmm},
         kUpToSsse3,
         Kernel::vector16},
        {"a hypervisor that hides AVX512F",
         {13, kLeaf1, kAvx512 & ~kAvx512f, kAvx512vbmi, kZmm},
         kUpToAvx2,
         Kernel::avx2},
    };
    for (const X86Processor& each : x86Processors) {
        expectPick(each.what, processor::usableFeatures(each.answers), each.usable, each.kernel);
    }

    // Linux's AT_HWCAP on s390x: the vector facility.
    constexpr unsigned long long kS390Vx = 1u << 11;
    expectPick("s390x from z13 on: the vector facility",
               processor::usableFeatures(processor::S390Answers{kS390Vx}), kUpToSsse3,
               Kernel::vector16);
    expectPick("s390x before z13: without it",
               processor::usableFeatures(processor::S390Answers{~kS390Vx}), kNone, Kernel::words);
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
