// Tests of the program's parts on their own:
//
//   fibonacci_unit_tests addition       the digit addition, every kernel that
//                                       runs here against known sums and the
//                                       plain kernel
//   fibonacci_unit_tests block-writer   the blocks the output goes out in
//   fibonacci_unit_tests vector-support the vector kernels the program finds
//                                       usable and the one it adds with,
//                                       against what Linux says of this
//                                       processor (skipped elsewhere)

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "block_writer.hpp"
#include "check.hpp"
#include "digits.hpp"

namespace {

using check::expect;
using check::expectSame;

// The addition itself: every kernel against a known sum or the plain kernel.

// One digit position per lane byte, eight to a lane; the vector kernels take
// 32 (AVX2) or 64 (AVX-512) digits at a time and finish with whole words.
constexpr std::size_t kLane = digits::kDigitsPerWord;

// Adds with every kernel that runs here and compares with `expected`, or,
// where that is empty, every other kernel with what the plain kernel gives.
void expectSums(const std::string& sum, const std::string& addend, std::string expected,
                const std::string& what) {
    const bool againstPlain = expected.empty();
    if (againstPlain) {
        expected = sum;
        digits::adder(digits::Kernel::plain)(expected, addend);
    }
    for (const digits::Kernel kernel : digits::kAllKernels) {
        if (!digits::runsHere(kernel) || (againstPlain && kernel == digits::Kernel::plain)) {
            continue;
        }
        std::string actual = sum;
        digits::adder(kernel)(actual, addend);
        expectSame(actual, expected,
                   std::string(digits::name(kernel)) + ": " + what + ", length " +
                       std::to_string(sum.size()));
    }
}

// `length` digits: `first`, then `rest` repeated.
std::string digitsOf(std::size_t length, char first, char rest) {
    std::string number(length, rest);
    number.front() = first;
    return number;
}

void additionCases() {
    // Which kernels this run covers, and the one the program takes here.
    std::cout << "addition: kernels that run here:";
    for (const digits::Kernel kernel : digits::kAllKernels) {
        if (digits::runsHere(kernel)) {
            std::cout << ' ' << digits::name(kernel);
        }
    }
    std::cout << "; the program takes " << digits::name(digits::chosenKernel()) << '\n';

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
}

// ---------------------------------------------------------------------------
// The blocks: every byte arrives, in order, in whole blocks of one of the two
// sizes, one stream write each, through the trials of both sizes and after.

// A stream buffer that keeps what it is given, or only counts it, and the
// size of each write.
class RecordingBuffer : public std::streambuf {
  public:
    explicit RecordingBuffer(bool keepBytes = true) : keepBytes_(keepBytes) {}

    std::string bytes;
    std::size_t byteCount = 0;
    std::vector<std::size_t> writes;

  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        if (keepBytes_) {
            bytes.append(data, static_cast<std::size_t>(size));
        }
        byteCount += static_cast<std::size_t>(size);
        writes.push_back(static_cast<std::size_t>(size));
        return size;
    }
    int_type overflow(int_type ch) override {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            const char byte = traits_type::to_char_type(ch);
            xsputn(&byte, 1);
        }
        return traits_type::not_eof(ch);
    }

  private:
    bool keepBytes_;
};

// A clock in the test's hands, for the trials: each reading gives the next
// of the times set, and notes how many bytes had been written by then.
namespace testClock {

std::vector<BlockWriter::Clock::time_point> times;
std::size_t readings = 0;
const RecordingBuffer* watched = nullptr;
std::vector<std::size_t> writtenAtReading;

BlockWriter::Clock::time_point now() {
    writtenAtReading.push_back(watched->byteCount);
    const std::size_t reading = readings++;
    return reading < times.size() ? times[reading] : times.back();
}

// The writer's clock will read the start, then the end of each trial, which
// lasts as long as `durations` says, the first trial first.
void set(const RecordingBuffer& recorded, const std::vector<std::chrono::microseconds>& durations) {
    times = {BlockWriter::Clock::time_point() + std::chrono::hours(1)};
    for (const auto duration : durations) {
        times.push_back(times.back() + duration);
    }
    readings = 0;
    watched = &recorded;
    writtenAtReading.clear();
}

}  // namespace testClock

constexpr std::size_t kSmall = BlockWriter::kSmallBlock;
constexpr std::size_t kLarge = BlockWriter::kLargeBlock;
constexpr int kTrialCount = 2 * BlockWriter::kTrials;

// Trial durations, small blocks first, in which `size` is the faster.
std::vector<std::chrono::microseconds> trialsWon(std::size_t size) {
    std::vector<std::chrono::microseconds> durations;
    for (int trial = 0; trial < kTrialCount; ++trial) {
        const bool small = trial % 2 == 0;
        durations.emplace_back((small == (size == kSmall)) ? 2000 : 5000);
    }
    return durations;
}

// The size of every block the writer should write, in order: through each
// trial the size tried, small first, then `chosen`, up to `total` bytes.
std::vector<std::size_t> blockSchedule(std::size_t chosen, std::size_t total) {
    std::vector<std::size_t> sizes;
    std::size_t written = 0;
    for (int trial = 0; trial < kTrialCount; ++trial) {
        const std::size_t size = trial % 2 == 0 ? kSmall : kLarge;
        for (std::size_t k = 0; k < BlockWriter::kTrialBytes / size; ++k) {
            sizes.push_back(size);
        }
        written += BlockWriter::kTrialBytes;
    }
    while (written + chosen <= total) {
        sizes.push_back(chosen);
        written += chosen;
    }
    return sizes;
}

// Writes `pieces` of distinct bytes and checks every write: each but the last
// a whole block of the size `sizes` gives, in order, and the last whatever is
// left at the flush; and all the bytes, in order.
void expectBlocks(const std::vector<std::string_view>& pieces, std::size_t total,
                  const std::vector<std::size_t>& sizes, std::size_t chosen,
                  const std::string& what) {
    RecordingBuffer recorded;
    recorded.bytes.reserve(total);
    std::ostream stream(&recorded);
    testClock::set(recorded, trialsWon(chosen));
    BlockWriter writer(stream, &testClock::now);
    for (const std::string_view piece : pieces) {
        writer.write(piece);
    }
    writer.flush();
    // The pieces are consecutive parts of one text.
    const std::string_view expected(pieces.front().data(), total);
    expect(recorded.bytes == expected,
           what + ": the bytes differ" +
               (recorded.bytes.size() == total ? ""
                                               : ", " + std::to_string(recorded.bytes.size()) +
                                                     " bytes written of " + std::to_string(total)));
    std::size_t blocks = 0;
    while (blocks < sizes.size() && blocks < recorded.writes.size() &&
           recorded.writes[blocks] == sizes[blocks]) {
        ++blocks;
    }
    std::vector<std::size_t> expectedWrites = sizes;
    std::size_t whole = 0;
    for (const std::size_t size : sizes) {
        whole += size;
    }
    if (total > whole) {
        expectedWrites.push_back(total - whole);  // the last, at the flush
    }
    expect(recorded.writes == expectedWrites,
           what + ": " + std::to_string(recorded.writes.size()) + " writes, want " +
               std::to_string(expectedWrites.size()) + "; the first " + std::to_string(blocks) +
               " are whole blocks of the right size, then one of " +
               (blocks < recorded.writes.size() ? std::to_string(recorded.writes[blocks])
                                                : std::string("none")) +
               " bytes");
}

// Pieces that end exactly at each block edge, one byte before and one byte
// after it, in turn, through the trials of both sizes and past them with each
// size kept; the output ends at an edge, 1 byte past one and a block less one
// byte past one.
void blockEdgeCases() {
    std::mt19937 random(16);
    for (const std::size_t chosen : {kSmall, kLarge}) {
        const std::size_t past = kTrialCount * BlockWriter::kTrialBytes + 8 * kLarge;
        const std::vector<std::size_t> sizes = blockSchedule(chosen, past);
        std::string bytes(past + chosen, '\0');
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            bytes[k] = static_cast<char>('0' + (k * 7 + k / 9973) % 10);
        }
        for (const std::size_t last : {std::size_t{0}, std::size_t{1}, chosen - 1}) {
            std::vector<std::string_view> pieces;
            std::size_t at = 0;
            const auto cutTo = [&](std::size_t end) {
                // Now and then in two pieces, the first ending anywhere.
                if (end - at > 1 && random() % 2 == 0) {
                    const std::size_t middle = at + 1 + random() % (end - at - 1);
                    pieces.push_back(std::string_view(bytes).substr(at, middle - at));
                    at = middle;
                }
                pieces.push_back(std::string_view(bytes).substr(at, end - at));
                at = end;
            };
            std::size_t edge = 0;
            for (std::size_t k = 0; k < sizes.size(); ++k) {
                edge += sizes[k];
                const std::size_t end = edge - 1 + k % 3;  // one before, at, one after
                if (end > at && k + 1 < sizes.size()) {
                    cutTo(end);
                }
            }
            cutTo(edge + last);
            expectBlocks(pieces, edge + last, sizes, chosen,
                         "pieces ending at, before and after every edge, " +
                             std::to_string(chosen) + "-byte blocks kept, output ending " +
                             std::to_string(last) + " bytes past an edge");
        }
    }
}

// The size kept after the trials, with the clock in the test's hands: a table
// of trial durations (small, large, small, large, small, large) and the size
// that each must keep, the one whose fastest trial was faster.
void blockSizeDecisionCases() {
    struct Case {
        const char* what;
        std::vector<int> microseconds;
        std::size_t kept;
    };
    const std::vector<Case> cases = {
        {"large blocks faster in every trial", {3000, 1000, 3000, 1000, 3000, 1000}, kLarge},
        {"small blocks faster in every trial", {1000, 3000, 1000, 3000, 1000, 3000}, kSmall},
        {"the last trial alone is faster with large blocks",
         {900, 900, 900, 900, 900, 899},
         kLarge},
        {"the first trial alone is faster with small blocks",
         {899, 900, 900, 900, 900, 900},
         kSmall},
        // The fastest trial decides, not the total, the first or the last.
        {"one fast large trial among slow ones", {2000, 9000, 2000, 1500, 2000, 9000}, kLarge},
        {"one fast small trial among slow ones", {9000, 2000, 1500, 2000, 9000, 2000}, kSmall},
        {"one slowed small trial", {1000, 1200, 50000, 1200, 1000, 1200}, kSmall},
        {"one slowed large trial", {1200, 1000, 1200, 50000, 1200, 1000}, kLarge},
        {"a microsecond apart", {4000001, 4000000, 4000001, 4000000, 4000001, 4000000}, kLarge},
    };
    const std::size_t total = kTrialCount * BlockWriter::kTrialBytes + 2 * kLarge;
    const std::string bytes(kLarge, '7');
    for (const Case& c : cases) {
        RecordingBuffer recorded(false);
        std::ostream stream(&recorded);
        std::vector<std::chrono::microseconds> durations(c.microseconds.begin(),
                                                         c.microseconds.end());
        testClock::set(recorded, durations);
        BlockWriter writer(stream, &testClock::now);
        for (std::size_t written = 0; written < total; written += bytes.size()) {
            writer.write(bytes);
        }
        writer.flush();
        const std::string what = std::string(c.what) + ": ";
        expect(writer.blockSize() == c.kept, what + "keeps " + std::to_string(writer.blockSize()) +
                                                 "-byte blocks, want " + std::to_string(c.kept));
        // The clock is read when the writer is made and as each trial ends,
        // after its last block went out, and not again.
        std::vector<std::size_t> readAt;
        for (int trial = 0; trial <= kTrialCount; ++trial) {
            readAt.push_back(trial * BlockWriter::kTrialBytes);
        }
        expect(testClock::writtenAtReading == readAt,
               what + "the clock read " + std::to_string(testClock::readings) +
                   " times, want once at the start and once after each trial's last block");
        expect(recorded.writes == blockSchedule(c.kept, total),
               what + "blocks of the size tried through each trial, then of the size kept");
    }
}

void blockWriterCases() {
    // Pieces from a single byte to more than a large block, as terms grow,
    // enough for every trial of both sizes and then some.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> length(1, BlockWriter::kLargeBlock + 5000);
    const std::size_t total = 2 * BlockWriter::kTrials * BlockWriter::kTrialBytes + (3 << 20);
    std::string expected;
    RecordingBuffer recorded;
    std::ostream stream(&recorded);
    BlockWriter writer(stream);
    while (expected.size() < total) {
        std::string piece(length(random) % 3 == 0 ? length(random) : length(random) % 100 + 1, '0');
        for (char& ch : piece) {
            ch = static_cast<char>('0' + random() % 10);
        }
        expected += piece;
        writer.write(piece);
    }
    writer.flush();
    expectSame(recorded.bytes, expected, "the bytes written through the blocks");

    bool wholeBlocks = true;
    std::size_t small = 0;
    std::size_t large = 0;
    for (std::size_t k = 0; k + 1 < recorded.writes.size(); ++k) {
        small += recorded.writes[k] == BlockWriter::kSmallBlock ? 1 : 0;
        large += recorded.writes[k] == BlockWriter::kLargeBlock ? 1 : 0;
        wholeBlocks = wholeBlocks && (recorded.writes[k] == BlockWriter::kSmallBlock ||
                                      recorded.writes[k] == BlockWriter::kLargeBlock);
    }
    expect(wholeBlocks, "every write but the last is one whole block");
    expect(small > 0 && large > 0, "both sizes are tried");
    expect(writer.blockSize() == BlockWriter::kSmallBlock ||
               writer.blockSize() == BlockWriter::kLargeBlock,
           "one of the two sizes is kept");

    // Nothing held back: a flush with nothing held writes nothing, and a short
    // output goes out whole at the flush.
    RecordingBuffer shortOutput;
    std::ostream shortStream(&shortOutput);
    BlockWriter shortWriter(shortStream);
    shortWriter.flush();
    expect(shortOutput.writes.empty(), "a flush with nothing held writes nothing");
    shortWriter.write("0 1 1 2 3 ");
    expect(shortOutput.writes.empty(), "less than a block is held");
    shortWriter.flush();
    expectSame(shortOutput.bytes, "0 1 1 2 3 ", "a short output at the flush");

    blockEdgeCases();
    blockSizeDecisionCases();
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
    expect(digits::runsHere(digits::Kernel::avx2) == avx2,
           "the AVX2 kernel runs here exactly when Linux lists avx2");
    expect(digits::runsHere(digits::Kernel::avx512) == avx512,
           "the AVX-512 kernel runs here exactly when Linux lists avx512f, avx512bw and "
           "avx512vbmi");

    // The program adds with the last kernel of the list, the widest, that this
    // processor runs by Linux's word: neither a narrower one (the same bytes,
    // many times slower) nor one the processor lacks. chosenKernel is the
    // program's own choice, from kernel_choice.cpp, linked in as in the program.
    const auto runsByLinux = [&](digits::Kernel kernel) {
        return kernel == digits::Kernel::avx2     ? avx2
               : kernel == digits::Kernel::avx512 ? avx512
                                                  : true;
    };
    digits::Kernel widest = digits::kAllKernels[0];
    for (const digits::Kernel kernel : digits::kAllKernels) {
        if (runsByLinux(kernel)) {
            widest = kernel;
        }
    }
    const auto named = [](digits::Kernel kernel) { return std::string(digits::name(kernel)); };
    expect(digits::chosenKernel() == widest, "the program adds with the " + named(widest) +
                                                 " kernel, the widest that runs here, not " +
                                                 named(digits::chosenKernel()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string group = argc == 2 ? argv[1] : "";
    if (group == "addition") {
        additionCases();
    } else if (group == "block-writer") {
        blockWriterCases();
    } else if (group == "vector-support") {
        if (!vectorSupportCases()) {
            return 77;
        }
    } else {
        std::cerr << "usage: fibonacci_unit_tests addition|block-writer|vector-support\n";
        return 2;
    }
    return check::report(group);
}
