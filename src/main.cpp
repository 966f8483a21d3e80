// fibonacci: asks how many terms of the Fibonacci series to write, writes them
// (0 1 1 2 3 ...) exactly, then reports how many loop steps that took.

#include <iostream>
#include <new>
#include <optional>
#include <string_view>

#include "kernels.hpp"
#include "standard_streams.hpp"
#include "system.hpp"
#include "terms.hpp"

namespace {

constexpr std::string_view kHelp =
    "Usage: fibonacci [--help | --version]\n"
    "Write the Fibonacci series (0 1 1 2 3 ...), each term exact however large it\n"
    "grows, then how many loop steps that took, one per term.\n"
    "\n"
    "The number of terms is read from standard input, after the prompt\n"
    "\"Enter the number of terms: \", never from the arguments.\n"
    "\n"
    "Example:\n"
    "  echo 10 | fibonacci\n"
    "\n"
    "Exit status:\n"
    "  0  success, also for input that is not a number, which writes no terms\n"
    "  1  the input could not be read, the output could not be written, or memory\n"
    "     ran out; a line \"fibonacci: ...\" on standard error says which\n"
    "\n"
    "Options, each given alone:\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "Any other arguments are ignored.\n"
    "\n"
    "The whole manual: ";

// --help or --version, as the only argument, answers instead of the dialogue;
// other arguments are ignored, as the one input comes from standard input.
bool answeredOption(int argc, char** argv) {
    if (argc != 2) {
        return false;
    }
    const std::string_view option = argv[1];
    if (option == "--help") {
        std::cout << kHelp << sys::kWholeManual << '\n';
    } else if (option == "--version") {
        std::cout << "fibonacci " FIBONACCI_VERSION
                     "\n"
                     "Copyright (c) 2026 The fibonacci project authors\n"
                     "License: MIT\n"
                     "This is free software: you are free to change and redistribute it.\n"
                     "There is NO WARRANTY, to the extent permitted by law.\n";
    } else {
        return false;
    }
    return true;
}

// Moves the series on a step; short of memory for c's buffer, once output
// has written every term it holds, so that c takes a's.
void moveOn(terms::Series& series, const io::DescriptorOutput& output) {
    try {
        series.advance(output.inPlaceDone());
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        series.advance(output.inPlaceDone());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // std::cin and std::cout over buffers that keep the error of a failed
    // call; static, as the stack may be as small as 8 KiB.
    static io::StandardStreams streams;
    if (answeredOption(argc, argv)) {
        return streams.finish();
    }

    int stepCount = 0;
    std::cout << "Enter the number of terms: " << std::flush;
    if (!std::cout) {
        // Nobody would see the answer, so there is no point waiting for input.
        return streams.finish();
    }

    // Input that ends before a number begins stores nothing, so n starts at 0:
    // no terms, as for input that is not a number.
    int n = 0;
    std::cin >> n;
    streams.handBackUnreadInput();
    if (streams.readError() != 0) {
        // The number may have been cut short, and a wrong count is worse than none.
        return streams.finish("read error", streams.readError());
    }

    std::cout << "Fibonacci Series: ";
    // Each term goes out from where it was formed, so the series outlives the
    // loop: output may hold terms until the end.
    io::DescriptorOutput& output = streams.output();
    std::optional<terms::Series> series;
    try {
        series.emplace(kernels::adder(kernels::chosen()));
        for (int i = 0; i < n; ++i) {
            ++stepCount;
            if (!output.putInPlace(series->a())) {
                break;  // the output goes nowhere: computing more terms is wasted
            }
            moveOn(*series, output);
        }
    } catch (const std::bad_alloc&) {
        // The terms so far go out whole; the run ends where memory did.
        return streams.finish("out of memory");
    }

    std::cout << "\nTotal Step Count: " << stepCount << std::endl;
    return streams.finish();
}
