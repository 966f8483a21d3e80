"""Checks the program's whole output against Python's own big integers, and
its error when its output is a pipe whose reader has gone, as a shell's pipe
can leave it.

    python_model.py DRIVER PROGRAM KERNEL LINE_END

DRIVER is the test driver, which says whether this processor runs KERNEL.
LINE_END is how the program ends a line where it runs: "lf" or
"crlf", as on Windows. The model is first checked against published terms: if
it fails, the run stops as a broken fixture (exit status 3, as check.hpp's),
and no input counts as passed or failed.
"""

import os
import subprocess
import sys


LINE_ENDS = {"lf": b"\n", "crlf": b"\r\n"}
BROKEN_FIXTURE = 3


def expected(n: int, line_end: bytes) -> bytes:
    terms = []
    a, b = 0, 1
    for _ in range(n):
        terms.append(f"{a} ")
        a, b = b, a + b
    series = "".join(terms)
    return (f"Enter the number of terms: Fibonacci Series: {series}"
            f"\nTotal Step Count: {max(n, 0)}\n").encode().replace(b"\n", line_end)


# Published values: F(100) and F(200), the last terms written for inputs 101
# and 201, and the whole output for input 10.
PUBLISHED_LAST_TERMS = {101: "354224848179261915075",
                        201: "280571172992510140037611932413038677189525"}
OUTPUT_FOR_10 = (b"Enter the number of terms: Fibonacci Series: 0 1 1 2 3 5 8 13 21 34 "
                 b"\nTotal Step Count: 10\n")


def model_is_sound() -> bool:
    if expected(10, b"\n") != OUTPUT_FOR_10:
        return False
    return all(expected(n, b"\n").endswith(f" {last} \nTotal Step Count: {n}\n".encode())
               for n, last in PUBLISHED_LAST_TERMS.items())


def runs_here(driver: str, kernel: str) -> bool:
    """Whether this processor runs the kernel, as the program's own code
    decides it, asked through the test driver."""
    return subprocess.run([driver, "runs-here", kernel], check=False).returncode == 0


def reader_gone_error(program: str) -> tuple:
    """Runs the program into a pipe whose reader went before it started, with
    SIGPIPE ignored as Python ignores it; gives its exit status and standard
    error. This pipe is the system's own: under Wine, unlike a pipe the Windows
    test runner makes, its write fails as "pipe not connected"."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        run = subprocess.run([program], input=b"5\n", stdout=write_end, stderr=subprocess.PIPE,
                             restore_signals=False, check=False)
    finally:
        os.close(write_end)
    return run.returncode, run.stderr


def main() -> int:
    if len(sys.argv) != 5 or sys.argv[4] not in LINE_ENDS:
        print("usage: python_model.py DRIVER PROGRAM KERNEL lf|crlf", file=sys.stderr)
        return 2
    driver, program, kernel = sys.argv[1:4]
    line_end = LINE_ENDS[sys.argv[4]]
    if not model_is_sound():
        print("BROKEN FIXTURE: the model does not give the published terms", file=sys.stderr)
        return BROKEN_FIXTURE
    if kernel != "auto" and not runs_here(driver, kernel):
        print(f"python-model: skipped, this processor does not run the {kernel} kernel")
        return 77
    failed = 0
    inputs = (0, 1, 2, 3, 46, 47, 48, 92, 93, 94, 500, 3000, 10000)
    for n in inputs:
        run = subprocess.run([program], input=f"{n}\n".encode(), capture_output=True, check=False)
        if run.stdout != expected(n, line_end) or run.stderr or run.returncode != 0:
            print(f"FAILED: input {n}: exit {run.returncode}, stderr {run.stderr!r}")
            failed += 1
    status, error = reader_gone_error(program)
    if (status, error) != (1, b"fibonacci: write error: Broken pipe" + line_end):
        print(f"FAILED: a pipe whose reader has gone: exit {status}, stderr {error!r}")
        failed += 1
    print(f"python-model: {len(inputs) + 1 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
