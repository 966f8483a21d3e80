/* The floor for the benchmark's start-up comparisons. This is not a
 * Fibonacci program: it computes nothing. It does the least that any program
 * answering the dialogue must do -- start, write the prompt, read one line
 * of input, write a short answer and exit -- so that its time, built with
 * `gcc -O2 -static`, is what start-up, one read and two writes cost on this
 * machine. No program that reads its input can be faster than this. */
#include <unistd.h>

static int write_all(const char* text, size_t length) {
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0) {
            return 1;
        }
        text += written;
        length -= (size_t)written;
    }
    return 0;
}

int main(void) {
    static const char prompt[] = "Enter the number of terms: ";
    static const char answer[] = "Fibonacci Series: \nTotal Step Count: 0\n";
    char line[256];
    if (write_all(prompt, sizeof prompt - 1)) {
        return 1;
    }
    /* One line, or as much of it as one read brings: what the dialogue's
     * reader does with a line typed at a terminal or given in a file. */
    if (read(STDIN_FILENO, line, sizeof line) < 0) {
        return 1;
    }
    return write_all(answer, sizeof answer - 1);
}
