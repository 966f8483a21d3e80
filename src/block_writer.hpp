// Output written in blocks of the size the sink takes fastest.

#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string_view>

// Collects the bytes of the output and hands them to a stream in whole
// blocks, one stream write per block. The stream should be unbuffered, so
// that a block is one write of bytes already in place.
//
// Which block size is fastest depends on where the output goes, and the
// program cannot ask. Into a file or /dev/null each write costs a system call
// whatever its size, so large blocks win. Into a pipe, a write larger than the
// pipe can take waits while the reader drains it, and the program computes
// nothing meanwhile; blocks small enough to go in at once let the two run side
// by side. So the writer tries both sizes in turn at the start, timing how fast
// the output moves with each, computation included, and keeps the size whose
// fastest trial was faster: a trial that something else on the machine slowed
// down does not decide.
class BlockWriter {
  public:
    static constexpr std::size_t kSmallBlock = 16 * 1024;
    static constexpr std::size_t kLargeBlock = 256 * 1024;
    // Bytes written with one size before the other is tried; the trials
    // alternate the sizes, kTrials for each.
    static constexpr std::size_t kTrialBytes = 4 * 1024 * 1024;
    static constexpr int kTrials = 3;

    explicit BlockWriter(std::ostream& stream);

    // Adds bytes to the output; every block that fills goes out at once.
    void write(std::string_view bytes);

    // Writes out the bytes held.
    void flush();

    std::size_t blockSize() const {
        return blockSize_;
    }

  private:
    using Clock = std::chrono::steady_clock;

    void writeBlock();
    void timeTrial();

    std::ostream& stream_;
    std::unique_ptr<char[]> block_;
    std::size_t capacity_ = kSmallBlock;
    std::size_t held_ = 0;
    std::size_t blockSize_ = kSmallBlock;

    // The trials: which one runs, the bytes it has written and when it began
    // (the first when the writer is made, just before the output starts), and
    // the fastest trial of each size so far.
    int trial_ = 0;
    std::size_t trialWritten_ = 0;
    Clock::time_point trialStart_;
    Clock::duration fastestSmall_ = Clock::duration::max();
    Clock::duration fastestLarge_ = Clock::duration::max();
};
