#include "block_writer.hpp"

#include <algorithm>
#include <cstring>
#include <new>

// The block's bytes are left uninitialised: each is written before it goes out.
BlockWriter::BlockWriter(std::ostream& stream, Now now)
    : stream_(stream), now_(now), trialStart_(now_()) {}

void BlockWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t taken = std::min(bytes.size(), blockSize_ - held_);
        std::memcpy(block_ + held_, bytes.data(), taken);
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
    stream_.write(block_, static_cast<std::streamsize>(held_));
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
    const Clock::time_point end = now_();
    Clock::duration& fastest = blockSize_ == kSmallBlock ? fastestSmall_ : fastestLarge_;
    fastest = std::min(fastest, end - trialStart_);
    trialStart_ = end;
    trialWritten_ = 0;
    ++trial_;
    if (trial_ < 2 * kTrials) {
        useBlockSize(blockSize_ == kSmallBlock ? kLargeBlock : kSmallBlock);
    } else {
        useBlockSize(fastestSmall_ <= fastestLarge_ ? kSmallBlock : kLargeBlock);
    }
}

// Called with no bytes held, between blocks.
void BlockWriter::useBlockSize(std::size_t size) {
    if (size == kLargeBlock && !largeBlock_) {
        largeBlock_.reset(new (std::nothrow) char[kLargeBlock]);
        if (!largeBlock_) {
            // No memory for the large block: the small one stays, and the
            // trials end, as there is nothing left to choose.
            trial_ = 2 * kTrials;
            return;
        }
    }
    block_ = size == kSmallBlock ? smallBlock_ : largeBlock_.get();
    blockSize_ = size;
}
