// The floor for a program with this one's interface, for the benchmark's
// start-up comparisons. This is not a Fibonacci program: it computes no term.
// It writes the prompt with std::cout, reads the number with std::cin >> n,
// writes an answer with the count formatted by the stream and std::endl, and
// exits: what any program answering the dialogue through iostreams pays
// before its first term. Built static-pie, as the program is, its time is the
// least such a program can take to start here.
#include <iostream>

int main() {
    std::cout << "Enter the number of terms: ";
    int n = 0;
    std::cin >> n;
    std::cout << "Fibonacci Series: \nTotal Step Count: " << n << std::endl;
}
