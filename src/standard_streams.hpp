// Standard input and output read and written with the system's own calls, so
// that every way such a call can fall short is dealt with in one place.
//
// The C library's streams give up on a call that a signal interrupted and on
// a descriptor that is non-blocking and not ready, and they report a read that
// failed as the end of the input. A parent process, or an earlier program on
// the same terminal, can leave standard input or output non-blocking, and a
// signal can arrive at any time; neither is a failure of the input or the
// output. So std::cin and std::cout are put over stream buffers of the
// program's own that:
//
//   - retry a call that a signal interrupted;
//   - wait (poll) while a non-blocking descriptor is not ready, leaving its
//     flags alone, as other processes share them;
//   - go on after a short write from where it stopped;
//   - keep the write size a sink took when it refuses a larger one (a datagram
//     socket fails a write larger than its largest datagram with EMSGSIZE);
//   - remember the error of the first call that really failed, which the
//     program reports in its own words.

#pragma once

#include <cstddef>
#include <limits>
#include <streambuf>
#include <string_view>

namespace io {

// Writes to a descriptor, unbuffered: each write of the stream is a write of
// the system, or more than one when the sink takes less at a time. After a
// failure, nothing more is written.
class DescriptorOutput final : public std::streambuf {
  public:
    explicit DescriptorOutput(int descriptor) : descriptor_(descriptor) {}

    // The error of the write that failed, or 0 while every byte went out.
    int error() const {
        return error_;
    }

  protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int_type overflow(int_type ch) override;
    int sync() override;

  private:
    int descriptor_;
    int error_ = 0;
    std::size_t largestTaken_ = 0;  // the most bytes one write has taken
    std::size_t writeLimit_ =
        std::numeric_limits<std::size_t>::max();  // the most one write is given
};

// Reads from a descriptor through a buffer. The end of the input is an end;
// a read that fails is an end too, for the stream, with its error kept.
class DescriptorInput final : public std::streambuf {
  public:
    explicit DescriptorInput(int descriptor) : descriptor_(descriptor) {}

    // What was read but not used goes back to an input that can seek (a
    // regular file), so that the next reader of the same open file starts
    // right after what the program used.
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
    char buffer_[kBufferSize];
};

// Puts std::cin and std::cout over the standard descriptors for as long as it
// lives, and gives them back their own buffers at the end, before the library
// flushes them at exit.
class StandardStreams {
  public:
    StandardStreams();
    ~StandardStreams();

    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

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
