// Peer for the benchmark: the dialogue with 32-bit terms, as small as the
// program can be. Sums wrap round past 2147483647 (done in unsigned
// arithmetic, where wrapping is defined), so its terms are exact up to the
// 47th only; it sets the floor for start-up, memory and the everyday input 47.
#include <cstdint>
#include <iostream>

int main() {
    int stepCount = 0;
    std::cout << "Enter the number of terms: ";
    int n = 0;
    std::cin >> n;
    std::int32_t a = 0;
    std::int32_t b = 1;
    std::cout << "Fibonacci Series: ";
    for (int i = 0; i < n; ++i) {
        ++stepCount;
        std::cout << a << " ";
        const auto c = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                                 static_cast<std::uint32_t>(b));
        a = b;
        b = c;
    }
    std::cout << "\nTotal Step Count: " << stepCount << std::endl;
    return 0;
}
