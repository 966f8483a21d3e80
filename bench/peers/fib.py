"""Peer for the benchmark: the dialogue with Python's own big integers."""
import sys

# Python 3.11 and later refuse to print more than 4300 digits unless told.
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)
write = sys.stdout.write
write("Enter the number of terms: ")
sys.stdout.flush()
try:
    n = int(sys.stdin.readline())
except ValueError:
    n = 0
write("Fibonacci Series: ")
step_count = 0
a, b = 0, 1
for _ in range(n):
    step_count += 1
    write(f"{a} ")
    a, b = b, a + b
write(f"\nTotal Step Count: {step_count}\n")
