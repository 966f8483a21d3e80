"""Checks the program's whole output against Python's own big integers.

    python_model.py PROGRAM KERNEL [LINE_END]

LINE_END is how the program ends a line where it runs: "lf" (the default) or
"crlf", as on Windows.
"""

import subprocess
import sys


LINE_ENDS = {"lf": b"\n", "crlf": b"\r\n"}


def expected(n: int, line_end: bytes) -> bytes:
    terms = []
    a, b = 0, 1
    for _ in range(n):
        terms.append(f"{a} ")
        a, b = b, a + b
    series = "".join(terms)
    return (f"Enter the number of terms: Fibonacci Series: {series}"
            f"\nTotal Step Count: {max(n, 0)}\n").encode().replace(b"\n", line_end)


# The processor flags each forced kernel needs, as the program checks them
# (digits::runsHere); a build forcing a kernel this processor lacks is skipped
# (exit status 77).
KERNEL_FLAGS = {"avx2": {"avx2"}, "avx512": {"avx512f", "avx512bw", "avx512vbmi"}}


def processor_flags() -> set:
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as info:
            for line in info:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def main() -> int:
    if len(sys.argv) not in (3, 4) or sys.argv[3:] and sys.argv[3] not in LINE_ENDS:
        print("usage: python_model.py PROGRAM KERNEL [lf|crlf]", file=sys.stderr)
        return 2
    program, kernel = sys.argv[1], sys.argv[2]
    line_end = LINE_ENDS[sys.argv[3] if len(sys.argv) == 4 else "lf"]
    if not KERNEL_FLAGS.get(kernel, set()) <= processor_flags():
        print(f"python-model: skipped, this processor does not run the {kernel} kernel")
        return 77
    failed = 0
    inputs = (0, 1, 2, 3, 46, 47, 48, 92, 93, 94, 500, 3000, 10000)
    for n in inputs:
        run = subprocess.run([program], input=f"{n}\n".encode(), capture_output=True, check=False)
        if run.stdout != expected(n, line_end) or run.stderr or run.returncode != 0:
            print(f"FAILED: input {n}: exit {run.returncode}, stderr {run.stderr!r}")
            failed += 1
    print(f"python-model: {len(inputs) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
