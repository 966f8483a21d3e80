// fibonacci: asks how many terms of the Fibonacci series to write, writes them
// (0 1 1 2 3 ...) exactly, however long they grow, then reports how many loop
// steps that took.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "block_writer.hpp"
#include "digits.hpp"

int main() {
    // The terms go out through a BlockWriter in blocks sized for the sink, so
    // the stream below it passes each block straight on, unbuffered.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    int stepCount = 0;
    std::cout << "Enter the number of terms: ";

    // Input that ends before a number begins stores nothing, so n starts at 0:
    // no terms, as for input that is not a number.
    int n = 0;
    std::cin >> n;

    // Each term is kept as its ASCII digits, right-aligned in a buffer padded on
    // the left with '0' for the sum to grow into, followed by the space that
    // ends it on output, so a term is written as the bytes already there, with
    // nothing to convert. The buffers grow with the terms, never with n.
    const digits::Adder addDigits = digits::adder(digits::chosenKernel());
    constexpr std::size_t kWord = digits::kDigitsPerWord;
    std::size_t width = 2 * kWord;  // digit positions in each buffer, whole words
    std::string a = std::string(width, '0') + ' ';
    std::string b = a;
    b[width - 1] = '1';
    std::size_t aLength = 1;
    std::size_t bLength = 1;

    std::cout << "Fibonacci Series: ";
    BlockWriter terms(std::cout);
    for (int i = 0; i < n; ++i) {
        ++stepCount;
        terms.write({a.data() + (width - aLength), aLength + 1});
        if (!std::cout) {
            break;  // the output goes nowhere: computing more terms is wasted
        }

        // c = a + b is formed over a, whose term has just been written; then a
        // moves on to b, and b to c. The sum has at most one digit more than b,
        // so it needs b's digits and one more, rounded up to whole words.
        if (bLength + kWord > width) {
            a.insert(0, width, '0');
            b.insert(0, width, '0');
            width *= 2;
        }
        const std::size_t used = (bLength / kWord + 1) * kWord;
        addDigits({a.data() + (width - used), used}, {b.data() + (width - used), used});
        const std::size_t cLength = bLength + (a[width - bLength - 1] != '0' ? 1 : 0);
        std::swap(a, b);
        aLength = bLength;
        bLength = cLength;
    }

    terms.flush();
    std::cout << "\nTotal Step Count: " << stepCount << std::endl;
    if (!std::cout) {
        const int error = errno;
        std::cerr << "fibonacci: write error";
        if (error != 0) {
            std::cerr << ": " << std::strerror(error);
        }
        std::cerr << '\n';
        return 1;
    }
    return 0;
}
