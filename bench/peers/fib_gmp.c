/* Peer for the benchmark: the same dialogue with GMP's big integers, each
 * term added with mpz_add and written with mpz_out_str. */
#include <gmp.h>
#include <stdio.h>

int main(void) {
    int n = 0;
    fputs("Enter the number of terms: ", stdout);
    fflush(stdout);
    if (scanf("%d", &n) != 1) {
        n = 0;
    }
    mpz_t a, b;
    mpz_init_set_ui(a, 0);
    mpz_init_set_ui(b, 1);
    fputs("Fibonacci Series: ", stdout);
    int stepCount = 0;
    for (int i = 0; i < n; ++i) {
        ++stepCount;
        mpz_out_str(stdout, 10, a);
        putchar(' ');
        mpz_add(a, a, b);
        mpz_swap(a, b);
    }
    printf("\nTotal Step Count: %d\n", stepCount);
    mpz_clear(a);
    mpz_clear(b);
    return ferror(stdout) || fflush(stdout) != 0;
}
