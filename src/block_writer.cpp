#include "block_writer.hpp"

#include <algorithm>
#include <cstring>

BlockWriter::BlockWriter(std::ostream& stream)
    // Most runs write less than a small block, so the large one is made only
    // when its first trial starts.
    : stream_(stream),
      block_(std::make_unique_for_overwrite<char[]>(kSmallBlock)),
      trialStart_(Clock::now()) {}

void BlockWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t taken = std::min(bytes.size(), blockSize_ - held_);
        std::memcpy(block_.get() + held_, bytes.data(), taken);
        held_ += taken;
        bytes.remove_prefix(taken);
        if (held_ == blockSize_) {
            writeBlock();
            timeTrial();
        }
    }
}

void BlockWriter::flush() {
    if (held_ > 0) {
        writeBlock();
    }
}

void BlockWriter::writeBlock() {
    stream_.write(block_.get(), static_cast<std::streamsize>(held_));
    held_ = 0;
}

void BlockWriter::timeTrial() {
    if (trial_ == 2 * kTrials) {
        return;  // the size is chosen
    }
    trialWritten_ += blockSize_;
    if (trialWritten_ < kTrialBytes) {
        return;
    }
    const Clock::time_point now = Clock::now();
    Clock::duration& fastest = blockSize_ == kSmallBlock ? fastestSmall_ : fastestLarge_;
    fastest = std::min(fastest, now - trialStart_);
    trialStart_ = now;
    trialWritten_ = 0;
    ++trial_;
    if (trial_ < 2 * kTrials) {
        blockSize_ = blockSize_ == kSmallBlock ? kLargeBlock : kSmallBlock;
    } else {
        blockSize_ = fastestSmall_ <= fastestLarge_ ? kSmallBlock : kLargeBlock;
    }
    if (blockSize_ > capacity_) {
        // Left uninitialised, as every byte is written before it goes out.
        block_ = std::make_unique_for_overwrite<char[]>(blockSize_);
        capacity_ = blockSize_;
    }
}
