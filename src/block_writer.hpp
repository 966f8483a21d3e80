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
//
// The large block is only a speed-up: when there is no memory for it, the
// writer goes on with the small one and loses nothing.
class BlockWriter {
  public:
    static constexpr std::size_t kSmallBlock = 16 * 1024;
    static constexpr std::size_t kLargeBlock = 256 * 1024;
    // Bytes written with one size before the other is tried; the trials
    // alternate the sizes, kTrials for each, the small size first.
    static constexpr std::size_t kTrialBytes = 4 * 1024 * 1024;
    static constexpr int kTrials = 3;

    using Clock = std::chrono::steady_clock;
    // The clock the trials are timed with: read once when the writer is made,
    // just before the output starts, and once as each trial ends, after its
    // last block is written.
    using Now = Clock::time_point (*)();

    explicit BlockWriter(std::ostream& stream, Now now = &Clock::now);

    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Adds bytes to the output; every block that fills goes out at once.
    void write(std::string_view bytes);

    // Writes out the bytes held.
    void flush();

    std::size_t blockSize() const {
        return blockSize_;
    }

  private:
    void writeBlock();
    void timeTrial();
    void useBlockSize(std::size_t size);

    std::ostream& stream_;
    Now now_;
    // Most runs write less than a small block, so only the small block comes
    // with the writer; the large one is made when its first trial starts.
    char smallBlock_[kSmallBlock];
    std::unique_ptr<char[]> largeBlock_;
    char* block_ = smallBlock_;
    std::size_t held_ = 0;
    std::size_t blockSize_ = kSmallBlock;

    // The trials: which one runs, the bytes it has written and when it began,
    // and the fastest trial of each size so far.
    int trial_ = 0;
    std::size_t trialWritten_ = 0;
    Clock::time_point trialStart_;
    Clock::duration fastestSmall_ = Clock::duration::max();
    Clock::duration fastestLarge_ = Clock::duration::max();
};
