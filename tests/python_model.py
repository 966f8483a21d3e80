"""Checks the program's whole output against Python's own big integers."""

import subprocess
import sys


def expected(n: int) -> bytes:
    terms = []
    a, b = 0, 1
    for _ in range(n):
        terms.append(f"{a} ")
        a, b = b, a + b
    series = "".join(terms)
    return (f"Enter the number of terms: Fibonacci Series: {series}"
            f"\nTotal Step Count: {max(n, 0)}\n").encode()


def main() -> int:
    program = sys.argv[1]
    failed = 0
    inputs = (0, 1, 2, 3, 46, 47, 48, 92, 93, 94, 500, 3000, 10000)
    for n in inputs:
        run = subprocess.run([program], input=f"{n}\n".encode(), capture_output=True, check=False)
        if run.stdout != expected(n) or run.stderr or run.returncode != 0:
            print(f"FAILED: input {n}: exit {run.returncode}, stderr {run.stderr!r}")
            failed += 1
    print(f"python-model: {len(inputs) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
