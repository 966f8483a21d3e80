// fibonacci: asks how many terms of the Fibonacci series to write, writes them
// (0 1 1 2 3 ...) exactly, however long they grow, then reports how many loop
// steps that took.

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <utility>

namespace {

// The build that tests the digit arithmetic against its plain form defines
// FIBONACCI_PLAIN_DIGITS; every other build adds eight digits per machine word.
#ifdef FIBONACCI_PLAIN_DIGITS
constexpr bool kWordAtATime = false;
#else
constexpr bool kWordAtATime = true;
#endif

// Adds the decimal number in `addend` onto the one in `sum`, in place. Both hold
// ASCII digits, most significant first, left-padded with '0' to one length that
// is a multiple of eight, and their top digits must add up without a carry.
void addDigits(std::span<char> sum, std::span<const char> addend) {
    if constexpr (!kWordAtATime) {
        // One digit at a time, as on paper.
        int carry = 0;
        for (std::size_t k = sum.size(); k-- > 0;) {
            const int digit = (sum[k] - '0') + (addend[k] - '0') + carry;
            carry = digit >= 10 ? 1 : 0;
            sum[k] = static_cast<char>('0' + digit - 10 * carry);
        }
    } else {
        // Eight digits per word. A digit d is the byte '0' + d = 0x30 + d, so
        // adding two words and kBias makes each byte kExcess + dx + dy +
        // carry-in, with kExcess = 0x100 - 10: it reaches 0x100 exactly when the
        // decimal digit carries, and the machine's own carry chain does the
        // decimal carries, across the word and, through `carry`, between words.
        constexpr std::uint64_t kOnes = 0x0101010101010101;
        constexpr std::uint64_t kExcess = 0x100 - 10;
        constexpr std::uint64_t kBias = (kExcess - 2 * '0') * kOnes;  // 0x96 a byte
        // Afterwards a byte that carried holds its digit, 0x00 to 0x09, and one
        // that did not holds its digit + kExcess, 0xF6 to 0xFF: its top bit
        // alone tells the two apart. Adding '0' to every byte and taking
        // kExcess off those with the top bit set leaves each byte a digit, so
        // no byte borrows from another.
        constexpr std::uint64_t kZeros = '0' * kOnes;
        constexpr std::uint64_t kTopBits = 0x80 * kOnes;

        // Digits run from most to least significant, so words are read and
        // written big-endian whatever the machine's byte order: the low byte is
        // then the least significant digit, where carries start. Compilers turn
        // the copy and the swap into one byte-swapping load or store.
        static_assert(std::endian::native == std::endian::little ||
                      std::endian::native == std::endian::big);
        const auto bigEndian = [](std::uint64_t word) {
            if constexpr (std::endian::native == std::endian::little) {
                word = (word & 0x00000000FFFFFFFF) << 32 | word >> 32;
                word = (word & 0x0000FFFF0000FFFF) << 16 | (word >> 16 & 0x0000FFFF0000FFFF);
                word = (word & 0x00FF00FF00FF00FF) << 8 | (word >> 8 & 0x00FF00FF00FF00FF);
            }
            return word;
        };
        const auto load = [&](const char* bytes) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes, sizeof word);
            return bigEndian(word);
        };
        const auto store = [&](char* bytes, std::uint64_t word) {
            word = bigEndian(word);
            std::memcpy(bytes, &word, sizeof word);
        };

        std::uint64_t carry = 0;
        for (std::size_t end = sum.size(); end > 0; end -= 8) {
            const std::uint64_t total =
                load(&sum[end - 8]) + load(&addend[end - 8]) + kBias + carry;
            const std::uint64_t uncarried = (total & kTopBits) >> 7;
            store(&sum[end - 8], total + kZeros - uncarried * kExcess);
            carry = ~total >> 63;  // the top byte carried out of the word
        }
    }
}

}  // namespace

int main() {
    int stepCount = 0;
    std::cout << "Enter the number of terms: ";

    // Input that ends before a number begins stores nothing, so n starts at 0:
    // no terms, as for input that is not a number.
    int n = 0;
    std::cin >> n;

    // Each term is kept as its ASCII digits, right-aligned in a buffer padded on
    // the left with '0' for the sum to grow into, followed by the space that
    // ends it on output, so writing a term is a plain write of bytes already
    // there. The buffers grow with the terms, never with n.
    std::size_t width = 16;  // digit positions in each buffer, a multiple of 8
    std::string a = std::string(width, '0') + ' ';
    std::string b = a;
    b[width - 1] = '1';
    std::size_t aLength = 1;
    std::size_t bLength = 1;

    std::cout << "Fibonacci Series: ";
    for (int i = 0; i < n; ++i) {
        ++stepCount;
        std::cout.write(a.data() + (width - aLength), static_cast<std::streamsize>(aLength + 1));
        if (!std::cout) {
            break;  // the output goes nowhere: computing more terms is wasted
        }

        // c = a + b is formed over a, whose term has just been written; then a
        // moves on to b, and b to c. The sum has at most one digit more than b,
        // so it needs b's digits and one more, rounded up to whole words.
        if (bLength + 8 > width) {
            a.insert(0, width, '0');
            b.insert(0, width, '0');
            width *= 2;
        }
        const std::size_t used = (bLength / 8 + 1) * 8;
        addDigits({a.data() + (width - used), used}, {b.data() + (width - used), used});
        const std::size_t cLength = bLength + (a[width - bLength - 1] != '0' ? 1 : 0);
        std::swap(a, b);
        aLength = bLength;
        bLength = cLength;
    }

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
