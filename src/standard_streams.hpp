// Standard input and output read and written with the system's own calls, so
// that every way such a call can fall short is dealt with in one place. The C
// library's streams give up on a call that a signal interrupted and on a
// non-blocking descriptor that is not ready, neither of which is a failure,
// and report a read that failed as the end of the input. So std::cin and
// std::cout are put over stream buffers of the program's own, which keep the
// error of the first call that really failed for the program to report.

#pragma once

#include <cstddef>
#include <streambuf>
#include <string_view>

namespace io {

// The size of the blocks that suits the output, from what the descriptor is.
// A pipe or a socket has a reader on the other side: a write larger than the
// pipe holds waits for it, and the program computes nothing meanwhile, while
// writes that go in at once let the two run side by side. Into a file or a
// device each write costs a system call whatever its size, so larger is
// cheaper.
inline constexpr std::size_t kSmallBlock = 16 * 1024;
inline constexpr std::size_t kLargeBlock = 256 * 1024;
std::size_t blockSizeFor(int descriptor);

// Where the large block suits the output, it is borrowed once this much has
// gone out in small blocks. Borrowed from the first block on, it made runs of
// 1000 and 5000 terms into /dev/null (0.1 and 2.6 MB) about a fifth slower,
// and made no difference from 10000 terms (10.5 MB) on, so a value between
// 2.6 and 10 MB keeps both; measured with `python3 bench/compare.py BEFORE
// AFTER` (bench/README.md, "The block size").
inline constexpr std::size_t kLargeBlockAfter = 4 * 1024 * 1024;

// Writes to a descriptor in blocks: the bytes are collected and go out when a
// block fills and at a flush, so that a block is one write of bytes already
// in place. After a failure, nothing more is written.
//
// Output starts in the small block, which comes with the object: most runs
// write less than that. Where the large one suits the output, it is borrowed
// after kLargeBlockAfter bytes. There is one large block, lent to one output
// at a time; it is only a speed-up, and while it is lent, memory that runs out
// is first taken from it (standard_streams.cpp).
class DescriptorOutput final : public std::streambuf {
  public:
    explicit DescriptorOutput(int descriptor);
    ~DescriptorOutput() override;

    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

    // The error of the write that failed, or 0 while every byte went out.
    int error() const {
        return error_;
    }

  protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int_type overflow(int_type ch) override;
    int sync() override;

  private:
    bool append(std::string_view bytes);
    void writeHeld();
    void borrowLargeBlock();
    static void giveWay();  // the new-handler while the large block is lent

    int descriptor_;
    int error_ = 0;
    std::size_t writeLimit_ = kLargeBlock;  // the most one write is given: a block, or less

    char smallBlock_[kSmallBlock];  // left uninitialised: each byte is written before it goes out
    char* block_ = smallBlock_;
    std::size_t blockSize_ = kSmallBlock;
    std::size_t held_ = 0;
    bool largeWanted_;              // it suits the output and has not been asked for yet
    std::size_t smallWritten_ = 0;  // bytes gone out in small blocks
};

// Reads from a descriptor through a buffer. The end of the input is an end;
// a read that fails is an end too, for the stream, with its error kept.
class DescriptorInput final : public std::streambuf {
  public:
    explicit DescriptorInput(int descriptor) : descriptor_(descriptor) {}

    // What was read but not used goes back to an input that can seek (a
    // regular file), so that the next reader of the same open file starts
    // right after what the program used; but only while the file's offset is
    // where the last read left it. Should the output share that offset (one
    // read/write open file as both), the program's writes have moved it on,
    // and going back would put the next writer over the end of the output.
    ~DescriptorInput() override;

    DescriptorInput(const DescriptorInput&) = delete;
    DescriptorInput& operator=(const DescriptorInput&) = delete;

    // The error of the read that failed, or 0.
    int error() const {
        return error_;
    }

  protected:
    int_type underflow() override;

  private:
    // The size a C library reads a pipe or a file with.
    static constexpr std::size_t kBufferSize = 4096;

    int descriptor_;
    int error_ = 0;
    bool ended_ = false;
    long long readTo_ = -1;  // the offset after the last read, or -1 where it cannot seek
    char buffer_[kBufferSize];
};

// Puts std::cin and std::cout over the standard descriptors for as long as it
// lives, and gives them back their own buffers at the end, before the library
// flushes them at exit. Whatever std::cout holds then and was not flushed is
// not written.
class StandardStreams {
  public:
    StandardStreams();  // not copyable, as its buffers are not
    ~StandardStreams();

    int readError() const {
        return input_.error();
    }
    int writeError() const {
        return output_.error();
    }

  private:
    DescriptorInput input_;
    DescriptorOutput output_;
    std::streambuf* previousInput_;
    std::streambuf* previousOutput_;
};

// Says on standard error why the run ends, as one line in one write, so that
// on a standard error shared with other processes no other text lands inside
// it: "fibonacci: WHAT", and ": " with the system's words for `error` unless
// it is 0. Returns the exit status for a failed run, 1.
int failure(std::string_view what, int error = 0);

}  // namespace io
