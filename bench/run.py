#!/usr/bin/env python3
"""Times whole runs of fibonacci against cat and big-integer peers.

Builds the program (Release) and the peers in bench/peers, checks that every
peer writes the very bytes the program writes, then times each case with
hyperfine and prints a Markdown table of medians and ratios. Installs
hyperfine, bc and GMP from Debian's packages when they are missing.

    python3 bench/run.py

Takes two to four minutes on two cores and about 1 GB of temporary disk.
"""

import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PEERS = ROOT / "bench" / "peers"
OUT = ROOT / "bench" / "out"

LARGE = 100_000  # 1.05 GB of output
PYTHON_INPUT = 20_000  # Python's decimal conversion is quadratic: a smaller input
EVERYDAY = 47


def sh(*args, **kwargs):
    return subprocess.run(args, check=True, **kwargs)


def install_missing():
    wanted = []
    if shutil.which("hyperfine") is None:
        wanted.append("hyperfine")
    if shutil.which("bc") is None:
        wanted.append("bc")
    if not Path("/usr/bin/time").exists():
        wanted.append("time")
    if not any(Path(p).exists() for p in ("/usr/include/gmp.h",
                                          "/usr/include/x86_64-linux-gnu/gmp.h",
                                          "/usr/include/aarch64-linux-gnu/gmp.h")):
        wanted.append("libgmp-dev")
    if not wanted:
        return
    if os.geteuid() != 0:
        sys.exit(f"missing: {' '.join(wanted)}; install them (apt-get install {' '.join(wanted)})")
    print(f"installing {' '.join(wanted)}", file=sys.stderr)
    sh("apt-get", "update", "-qq")
    sh("apt-get", "install", "-y", "-qq", *wanted, stdout=subprocess.DEVNULL)


def build():
    build_dir = OUT / "build"
    sh("cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
       "-DFIBONACCI_BUILD_TESTS=OFF", stdout=subprocess.DEVNULL)
    sh("cmake", "--build", str(build_dir), stdout=subprocess.DEVNULL)
    sh("cc", "-O2", "-o", str(OUT / "fib_gmp"), str(PEERS / "fib_gmp.c"), "-lgmp")
    sh("c++", "-std=c++20", "-O2", "-o", str(OUT / "fib_int32"), str(PEERS / "fib_int32.cpp"))
    return {
        "fibonacci": str(build_dir / "fibonacci"),
        "gmp": str(OUT / "fib_gmp"),
        "python": f"python3 {PEERS / 'fib.py'}",
        "bc": f"BC_LINE_LENGTH=0 bc -q {PEERS / 'fib.bc'}",
        "int32": str(OUT / "fib_int32"),
    }


def output_of(command, n):
    return subprocess.run(command, shell=True, input=f"{n}\n".encode(), capture_output=True,
                          check=True).stdout


def check_peers(programs):
    """Every peer must do the same work: the same bytes as the program."""
    expected = output_of(programs["fibonacci"], 3000)
    for name in ("gmp", "python", "bc"):
        if output_of(programs[name], 3000) != expected:
            sys.exit(f"{name} does not write what fibonacci writes for input 3000")
    if output_of(programs["int32"], EVERYDAY) != output_of(programs["fibonacci"], EVERYDAY):
        sys.exit(f"int32 does not write what fibonacci writes for input {EVERYDAY}")


def medians(work, name, commands, runs, warmup, spread=None):
    """Median seconds of each command, timed in one hyperfine run; with
    `spread`, a list that gets each command's standard deviation."""
    export = work / f"{name}.json"
    sh("hyperfine", "--style", "basic", "--runs", str(runs), "--warmup", str(warmup),
       "--export-json", str(export), *commands)
    results = json.loads(export.read_text())["results"]
    if spread is not None:
        spread.extend(r["stddev"] for r in results)
    return [r["median"] for r in results]


def peak_kib(command, input_file, seconds=None):
    """Peak resident memory of one run, or of its first `seconds`, from GNU time.

    A child of this Python process would report Python's own size: the peak
    is kept across exec, so the count comes from GNU time's small process."""
    limit = ["timeout", "-s", "INT", str(seconds)] if seconds is not None else []
    with open(input_file, "rb") as given, open(os.devnull, "wb") as null:
        report = subprocess.run(["/usr/bin/time", "-f", "%M", *limit, command], stdin=given,
                                stdout=null, stderr=subprocess.PIPE, text=True, check=False)
    return int(report.stderr.strip().splitlines()[-1])


def machine():
    cpu = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    compiler = subprocess.run(["c++", "--version"], capture_output=True,
                              text=True).stdout.splitlines()[0]
    return (f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}, {compiler}, "
            f"{subprocess.run(['hyperfine', '--version'], capture_output=True, text=True).stdout.strip()}")


def seconds(value):
    return f"{value * 1000:.0f} ms" if value < 10 else f"{value:.1f} s"


def main():
    install_missing()
    OUT.mkdir(parents=True, exist_ok=True)
    programs = build()
    check_peers(programs)
    fib = programs["fibonacci"]

    with tempfile.TemporaryDirectory(prefix="fibonacci-bench-") as tmp:
        work = Path(tmp)
        inputs = {}
        for n in (LARGE, PYTHON_INPUT, EVERYDAY):
            inputs[n] = work / f"input-{n}"
            inputs[n].write_text(f"{n}\n")
        same_bytes = work / f"output-{LARGE}"
        with open(inputs[LARGE], "rb") as given, open(same_bytes, "wb") as kept:
            sh(fib, stdin=given, stdout=kept)
        size = same_bytes.stat().st_size

        big, py_n, day = inputs[LARGE], inputs[PYTHON_INPUT], inputs[EVERYDAY]
        pipe = medians(work, "pipe", [f"{fib} < {big} | wc -c", f"cat {same_bytes} | wc -c"],
                       runs=10, warmup=1)
        null = medians(work, "null", [f"{fib} < {big} > /dev/null",
                                      f"cat {same_bytes} > /dev/null"], runs=10, warmup=1)
        gmp = medians(work, "gmp", [f"{programs['gmp']} < {big} > /dev/null"], runs=3, warmup=0)
        bc = medians(work, "bc", [f"{programs['bc']} < {big} > /dev/null"], runs=3, warmup=0)
        python = medians(work, "python", [f"{programs['python']} < {py_n} > /dev/null",
                                          f"{fib} < {py_n} > /dev/null"], runs=5, warmup=1)
        memory = {name: peak_kib(programs[name], big) for name in ("fibonacci", "int32")}
        endless_input = work / "input-endless"
        endless_input.write_text("2147483647\n")
        endless = peak_kib(fib, endless_input, seconds=3)
        everyday_spread = []
        everyday = medians(work, "everyday", [f"{fib} < {day} > /dev/null",
                                              f"{programs['int32']} < {day} > /dev/null"],
                           runs=1000, warmup=50, spread=everyday_spread)


    rows = [
        ("Into a pipe (`\\| wc -c`)", f"{LARGE}", f"{seconds(pipe[0])}",
         f"`cat` of the same {size / 1e9:.2f} GB: {seconds(pipe[1])}",
         f"{pipe[0] / pipe[1]:.2f}× `cat`", "at most 1.25×"),
        ("Into `/dev/null`", f"{LARGE}", f"{seconds(null[0])}",
         f"`cat` of the same bytes: {seconds(null[1])}", f"{null[0] / null[1]:.2f}× `cat`",
         "at most 2.5×"),
        ("GMP (`mpz_add`, `mpz_out_str`), into `/dev/null`", f"{LARGE}", f"{seconds(null[0])}",
         f"{seconds(gmp[0])}", f"{gmp[0] / null[0]:.0f}× faster", "at least 30×"),
        ("`bc`, into `/dev/null`", f"{LARGE}", f"{seconds(null[0])}", f"{seconds(bc[0])}",
         f"{bc[0] / null[0]:.0f}× faster", "reported"),
        ("Python big integers, into `/dev/null`", f"{PYTHON_INPUT}", f"{seconds(python[1])}",
         f"{seconds(python[0])}", f"{python[0] / python[1]:.0f}× faster", "reported"),
        ("Everyday input, into `/dev/null`", f"{EVERYDAY}",
         f"{everyday[0] * 1000:.2f} ms (σ {everyday_spread[0] * 1000:.2f} ms)",
         f"32-bit program: {everyday[1] * 1000:.2f} ms (σ {everyday_spread[1] * 1000:.2f} ms)",
         f"{everyday[0] / everyday[1]:.2f}× the 32-bit program", "within noise"),
        ("Peak memory", f"{LARGE}", f"{memory['fibonacci']} KiB",
         f"32-bit program: {memory['int32']} KiB",
         f"{memory['fibonacci'] - memory['int32']:+d} KiB", "within a few hundred KiB"),
        ("Peak memory, first 3 s", "2147483647", f"{endless} KiB", "", "", "under 16 MiB"),
    ]
    table = ["| Case | Input | fibonacci | Compared with | Ratio | Target |",
             "|---|---|---|---|---|---|"]
    table += ["| " + " | ".join(row) + " |" for row in rows]
    report = "\n".join(table) + f"\n\nMedians of whole runs. Machine: {machine()}.\n"
    (OUT / "results.md").write_text(report)
    print()
    print(report)


if __name__ == "__main__":
    main()
