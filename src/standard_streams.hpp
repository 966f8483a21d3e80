// std::cin and std::cout over buffers of the program's own that make the
// system's calls, because the C library's streams give up on interrupted calls
// and on non-blocking descriptors, and take a failed read for the end of input.

#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string_view>

namespace io {

// The block size that suits the output, the bytes each write takes: small for
// a pipe or socket, whose reader then runs side by side with the program;
// large for a device, where each write costs a system call whatever its size;
// larger for a file, whose pages the system makes fewer and larger as the
// writes grow, and where the writes start at multiples of their size.
inline constexpr std::size_t kSmallBlock = 16 * 1024;
inline constexpr std::size_t kLargeBlock = 256 * 1024;
inline constexpr std::size_t kFileBlock = 512 * 1024;
std::size_t blockSizeFor(int descriptor);

// Every output starts in small blocks, which short runs never leave: they
// spare the first touch of the pages that the terms of a larger one take. Once
// this much has gone out, a file or device takes its block, and a pipe is grown to
// kPipeCapacity, so that it wakes the program and its reader less often
// (bench/README.md, "The block size").
inline constexpr std::size_t kLargeBlockAfter = 4 * 1024 * 1024;
inline constexpr std::size_t kPipeCapacity = 1024 * 1024;

// Bytes put in place that are shorter than this are copied, as a copy of so
// few costs less than a piece of a gathered write; terms reach it well before
// kLargeBlockAfter, so that copies never fill the copy buffer between writes.
inline constexpr std::size_t kInPlaceFrom = 1024;

// Writes to a descriptor in blocks, each one write, gathered from the bytes
// put in place and a buffer that holds copies of the rest; after a failure,
// nothing more.
class DescriptorOutput final : public std::streambuf {
  public:
    // cppcheck-suppress uninitMemberVar ; the buffer is left uninitialised, as it says below
    explicit DescriptorOutput(int descriptor) : descriptor_(descriptor) {}

    // Not copyable, as the pieces it holds may point into its own buffer.
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

    // The error of the write that failed, or 0 while every byte went out.
    int error() const {
        return error_;
    }

    // Puts bytes that stay where they are, unchanged, until inPlaceDone()
    // counts them, and go out from there; bytes put while none are held in
    // place, and shorter than kInPlaceFrom, are copied and done at once.
    // Returns false after a failure.
    bool putInPlace(std::string_view bytes);

    // How many of the putInPlace calls so far the output is done with, in the
    // order made: their bytes have gone out, or never will after a failure.
    std::uint64_t inPlaceDone() const {
        return inPlacePut_ - heldInPlace_;
    }

  protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int_type overflow(int_type ch) override;
    int sync() override;

  private:
    // At most this many pieces are held, each put in place or a run of
    // copies: more than a large block of the shortest ones put in place.
    static constexpr std::size_t kMostHeld = kFileBlock / kInPlaceFrom + 64;

    bool append(std::string_view bytes);
    void hold(std::string_view piece, bool copy);
    void writeHeld(std::size_t count);
    void startLargeBlocks();

    int descriptor_;
    int error_ = 0;

    char copies_[kSmallBlock];  // left uninitialised: each byte is written before it goes out
    std::size_t copied_ = 0;    // bytes of copies_ in pieces held
    std::string_view held_[kMostHeld];
    std::size_t heldCount_ = 0;
    std::size_t heldBytes_ = 0;
    std::size_t heldInPlace_ = 0;  // pieces held that were put in place
    std::uint64_t inPlacePut_ = 0;
    std::size_t blockSize_ = kSmallBlock;
    std::size_t room_ = kSmallBlock;  // what the next write takes (startLargeBlocks)
    std::size_t smallWritten_ = 0;    // bytes gone out in small blocks, up to kLargeBlockAfter
};

// Reads from a descriptor through a buffer. The end of the input is an end;
// a read that fails is an end too, for the stream, with its error kept.
class DescriptorInput final : public std::streambuf {
  public:
    // cppcheck-suppress uninitMemberVar ; the buffer's bytes are each read in before they are used
    explicit DescriptorInput(int descriptor) : descriptor_(descriptor) {}

    // Hands back what is left unread, at the latest.
    ~DescriptorInput() override {
        handBack();
    }

    // Gives the unread bytes back to the input, by the rule at
    // StandardStreams::handBackUnreadInput; reading goes on from there.
    void handBack();

    DescriptorInput(const DescriptorInput&) = delete;
    DescriptorInput& operator=(const DescriptorInput&) = delete;

    // The error of the read that failed, or 0.
    int error() const {
        return error_;
    }

  protected:
    int_type underflow() override;

  private:
    // The size a C library reads a pipe or a file with, and the alignment
    // that a file opened with O_DIRECT reads into.
    static constexpr std::size_t kBufferSize = 4096;

    int descriptor_;
    int error_ = 0;
    bool ended_ = false;
    long long offsetAfterRead_ = -1;  // the offset after the last read, or -1 where it cannot seek
    alignas(kBufferSize) char buffer_[kBufferSize];
};

// Puts std::cin and std::cout over the standard descriptors while it lives;
// what std::cout holds unflushed at its end is not written.
class StandardStreams {
  public:
    StandardStreams();  // not copyable, as its buffers are not
    ~StandardStreams();

    int readError() const {
        return input_.error();
    }

    // Hands the unread input back now, or leaves it to the end of the run.
    void handBackUnreadInput();

    // std::cout's buffer, which also takes bytes put in place.
    DescriptorOutput& output() {
        return output_;
    }

    // Ends the run, as coreutils' close_stdout does: what std::cout holds
    // goes out and standard output is closed. Returns the exit status: 1,
    // with a line "write error" if either failed, else with `failure` if
    // given (and `error`, its errno); 0 otherwise.
    int finish(std::string_view failure = {}, int error = 0);

  private:
    DescriptorInput input_;
    DescriptorOutput output_;
    std::streambuf* previousInput_;
    std::streambuf* previousOutput_;
};

// Writes "fibonacci: WHAT[: the system's words for error]" to standard error
// in one write, so no other process's text lands inside it; returns 1.
int reportFailure(std::string_view what, int error = 0);

}  // namespace io
