#!/usr/bin/env python3
"""Times whole runs of fibonacci side by side with plain copies of its output
and with big-integer peers, and draws time against input.

    python3 bench/run.py            # the full run: about 6 minutes on two cores
    python3 bench/run.py --quick    # small inputs, few rounds: a smoke test

What it does:

1. Installs what it needs from Debian's packages when missing (bc, GMP,
   GNU time, gnuplot), builds the program in Release and the peers in
   bench/peers, and checks that every peer writes the very bytes the program
   writes.
2. Measures each comparison side by side: one warm-up run of each command,
   then rounds in which every command of the comparison runs once, in a
   shuffled order. Each run is timed from this process with
   time.perf_counter around the process (or the two processes of a pipe),
   started without a shell, so no shell start-up is counted. A single
   process runs pinned to the last CPU, whatever the command, since the CPUs
   of a shared machine differ; a pipe's two processes keep both CPUs.
3. Reports, per comparison, the median over rounds of the per-round ratio
   (program time / other time in the same round) and its range, next to the
   median raw times. Machines are shared and noisy; a disturbance tends to
   hit both commands of one round alike, so the ratio within a round is
   steadier than a ratio of separately gathered means.
4. Measures peak memory with GNU time, and draws time against input for the
   program, the peers and a plain copy of the same bytes into a log-log PNG
   with gnuplot.

The table goes to standard output and, as Markdown, to bench/out/results.md;
the picture to bench/time-vs-input.png. Exits 0 when a target is missed (this
is a report), non-zero only when something breaks. Uses about 2.2 GB of
temporary disk, freed at the end.
"""

import argparse
import gc
import hashlib
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
PEERS = BENCH / "peers"
OUT = BENCH / "out"
BUILD = OUT / "build"
DEVNULL = Path(os.devnull)

PORTABLE_TARGET = "fibonacci_words"
EVERYDAY = 47  # the input people actually type; the 32-bit peer is exact up to here
CHECK_INPUT = 3000  # long enough for terms of hundreds of digits, short enough for bc
ENDLESS = 2147483647  # the largest input: runs for days, so memory must not grow with it
# The program's output for 100000, to catch a build that writes something else.
LARGE_SIZE = 1_045_042_877
LARGE_SHA256_PREFIX = "e7706769c2e9"
DD_BLOCK_SIZES = ("4K", "8K", "16K", "32K", "64K", "128K", "256K", "512K", "1M")
# The portable program's time over cat's before the vector kernels existed:
# the portable kernel must not have become slower since.
# The last commit before the vector kernels and the sized writes: the program
# that "no slower than before" is measured against, built from git.
BEFORE_VECTORS = "aae57a3"
PLOT_LIMIT_SECONDS = 10.0  # bc's and Python's lines stop before a point that would take longer
SHUFFLE_SEED = 47  # the same orders on every run, so two runs differ only by the machine
FREE_DISK_NEEDED = 3 * 1024**3  # the 1.05 GB output, one 1.05 GB new file, and slack

TARGET_NULL = 0.80
TARGET_PIPE = 1.10
TARGET_FILE = 1.00
TARGET_GMP_FASTER = 80
TARGET_EVERYDAY = 1.15
TARGET_MEMORY_EXTRA_KIB = 512
TARGET_ENDLESS_KIB = 16 * 1024


@dataclass(frozen=True)
class Settings:
    large: int
    python_input: int  # Python turns a term into decimal in quadratic time
    plot_inputs: tuple
    null_rounds: int
    pipe_rounds: int
    file_rounds: int
    slow_rounds: int  # GMP and bc take about 15 s each at 100000
    python_rounds: int
    everyday_rounds: int  # runs of about a millisecond need many rounds to settle
    plot_rounds: int
    endless_seconds: int
    results: Path
    picture: Path


FULL = Settings(
    large=100_000, python_input=20_000,
    plot_inputs=(1000, 2000, 5000, 10_000, 20_000, 50_000, 100_000),
    null_rounds=21, pipe_rounds=9, file_rounds=9, slow_rounds=3, python_rounds=5,
    everyday_rounds=301, plot_rounds=3, endless_seconds=3,
    results=OUT / "results.md", picture=BENCH / "time-vs-input.png")

# Keeps the committed picture and the last full results out of a smoke test.
QUICK = Settings(
    large=5000, python_input=2000, plot_inputs=(200, 500, 1000, 2000, 5000),
    null_rounds=3, pipe_rounds=3, file_rounds=3, slow_rounds=3, python_rounds=3,
    everyday_rounds=21, plot_rounds=2, endless_seconds=1,
    results=OUT / "results-quick.md", picture=OUT / "time-vs-input-quick.png")


class BenchError(Exception):
    """Something broke: a build, a peer's output, a command's exit status."""


def log(message):
    print(message, file=sys.stderr, flush=True)


def run(*args, **kwargs):
    """Runs a setup step, showing its output only when it fails."""
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)
    if done.returncode != 0:
        raise BenchError(f"`{' '.join(map(str, args))}` failed:\n{done.stdout}")
    return done.stdout


# --- Setup ---------------------------------------------------------------

def has_gmp_header():
    probe = subprocess.run(["cc", "-E", "-x", "c", "-"], input="#include <gmp.h>\n",
                           capture_output=True, text=True)
    return probe.returncode == 0


def install_missing():
    wanted = [package for package, present in (
        ("bc", shutil.which("bc")),
        ("libgmp-dev", has_gmp_header()),
        ("time", Path("/usr/bin/time").exists()),
        ("gnuplot-nox", shutil.which("gnuplot")),
    ) if not present]
    if not wanted:
        return
    if os.geteuid() != 0:
        raise BenchError(f"missing packages: {' '.join(wanted)}; "
                         f"install them with apt-get install {' '.join(wanted)}")
    log(f"installing {' '.join(wanted)}")
    run("apt-get", "update", "-qq")
    run("apt-get", "install", "-y", "-qq", *wanted,
        env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def build_program():
    """The program, and the same program with the portable kernel forced."""
    run("cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=ON")
    targets = run("cmake", "--build", BUILD, "--target", "help")
    if not re.search(rf"\b{PORTABLE_TARGET}\b", targets):
        raise BenchError(
            f"the build has no target {PORTABLE_TARGET} (the program with the portable "
            f"64-bit-word kernel forced), needed for the portable case; configure with "
            f"-DBUILD_TESTING=ON must define it")
    run("cmake", "--build", BUILD, "--parallel", "--target", "fibonacci", PORTABLE_TARGET)
    return BUILD / "fibonacci", BUILD / "tests" / PORTABLE_TARGET


def build_before_vectors():
    """The program as it stood before the vector kernels, or None where this
    checkout lacks that commit (a shallow clone, or no git)."""
    source, build = OUT / "before-vectors", OUT / "before-vectors-build"
    try:
        shutil.rmtree(source, ignore_errors=True)
        source.mkdir(parents=True)
        archive = subprocess.run(["git", "-C", ROOT, "archive", BEFORE_VECTORS],
                                 capture_output=True, check=True).stdout
        subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
        run("cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DFIBONACCI_BUILD_TESTS=OFF")
        run("cmake", "--build", build, "--parallel", "--target", "fibonacci")
    except (OSError, subprocess.CalledProcessError, BenchError) as error:
        log(f"the program before the vector kernels ({BEFORE_VECTORS}) is not built: {error}")
        return None
    return build / "fibonacci"


def build_peers():
    gmp, int32 = OUT / "fib_gmp", OUT / "fib_int32"
    run("cc", "-O2", "-o", gmp, PEERS / "fib_gmp.c", "-lgmp")
    run("c++", "-std=c++20", "-O2", "-o", int32, PEERS / "fib_int32.cpp")
    return gmp, int32


# --- Running and timing ----------------------------------------------------

@dataclass(frozen=True)
class Command:
    """One way to write the bytes: argv, its standard input and output.

    `creates` is a file the command writes anew: it is removed, untimed,
    before and after each run. With `into_wc`, standard output goes through a
    pipe into `wc -c`, and the count must be `expected_bytes`."""
    label: str
    argv: tuple
    stdin: Path = DEVNULL
    stdout: Path = DEVNULL
    creates: Path = None
    into_wc: bool = False
    expected_bytes: int = None
    env: dict = field(default=None, hash=False)


ALL_CPUS = frozenset(os.sched_getaffinity(0))


def choose_cpus(command):
    """A single process runs on one CPU, the same for every command: the CPUs
    of a shared virtual machine are not alike (here the same program ran a
    third slower on CPU 0 than on CPU 1, every time), and where the scheduler
    happens to put a run must not decide a ratio. A pipe keeps every CPU, so
    that its two processes run side by side. Set on this process, whose
    children inherit it, rather than in each child, where it would slow every
    start-up down."""
    os.sched_setaffinity(0, ALL_CPUS if command.into_wc else {max(ALL_CPUS)})


def run_once(command):
    """Seconds from starting the command's process(es) until all have ended."""
    if command.creates is not None:
        command.creates.unlink(missing_ok=True)
        # The last run's file may still be going to disk: that must not be
        # charged to this one.
        os.sync()
    choose_cpus(command)
    gc.disable()  # a collection here would be charged to the command
    try:
        start = time.perf_counter()
        with open(command.stdin, "rb") as given, open(command.stdout, "wb") as written:
            if command.into_wc:
                writer = subprocess.Popen(command.argv, stdin=given, stdout=subprocess.PIPE,
                                          env=command.env)
                counter = subprocess.Popen(["wc", "-c"], stdin=writer.stdout,
                                           stdout=subprocess.PIPE)
                writer.stdout.close()  # so that wc alone holds the pipe's read end
                counted = counter.communicate()[0]
                statuses = (writer.wait(), counter.returncode)
            else:
                statuses = (subprocess.Popen(command.argv, stdin=given, stdout=written,
                                             env=command.env).wait(),)
        elapsed = time.perf_counter() - start
    finally:
        gc.enable()
    if command.creates is not None:
        command.creates.unlink(missing_ok=True)
    if any(statuses):
        raise BenchError(f"{command.label} exited with status {statuses}")
    if command.into_wc and command.expected_bytes is not None \
            and int(counted) != command.expected_bytes:
        raise BenchError(f"{command.label} wrote {int(counted)} bytes into the pipe, "
                         f"not {command.expected_bytes}")
    return elapsed


def side_by_side(name, commands, rounds, shuffler, warmup=True):
    """Seconds of each command in each round, keyed by label; every round
    runs every command once, in a new order."""
    log(f"measuring {name}: {rounds} rounds of {len(commands)} commands")
    began = time.perf_counter()
    if warmup:
        for command in commands:
            run_once(command)
    times = {command.label: [] for command in commands}
    for _ in range(rounds):
        order = list(commands)
        shuffler.shuffle(order)
        for command in order:
            times[command.label].append(run_once(command))
    log(f"  took {time.perf_counter() - began:.0f} s")
    return times


def per_round(times, numerator, denominator):
    return [a / b for a, b in zip(times[numerator], times[denominator])]


def peak_kib(argv, input_file, seconds=None):
    """Peak resident memory of one run, or of its first `seconds`, from GNU time.

    A child of this Python process would report Python's own size: the peak
    is kept across exec, so the count comes from GNU time's small process."""
    limit = ["timeout", "-s", "INT", str(seconds)] if seconds is not None else []
    with open(input_file, "rb") as given, open(os.devnull, "wb") as null:
        report = subprocess.run(["/usr/bin/time", "-f", "%M", *limit, *map(str, argv)],
                                stdin=given, stdout=null, stderr=subprocess.PIPE, text=True)
    # Cut short by the timeout, the exit status is not the program's.
    if seconds is None and report.returncode != 0:
        raise BenchError(f"{argv[0]} exited with status {report.returncode}: {report.stderr}")
    return int(report.stderr.strip().splitlines()[-1])


# --- The work ----------------------------------------------------------------

class Bench:
    """Inputs, programs and commands in one temporary directory."""

    def __init__(self, settings, work, fibonacci, portable, before, gmp, int32):
        self.settings = settings
        self.work = work
        self.fibonacci = fibonacci
        self.portable = portable
        self.before = before
        self.gmp = gmp
        self.int32 = int32
        self.shuffler = random.Random(SHUFFLE_SEED)

    def input_file(self, n):
        path = self.work / f"input-{n}"
        if not path.exists():
            path.write_text(f"{n}\n")
        return path

    def output_file(self, n):
        """The program's output for n, written once, for the plain copies."""
        path = self.work / f"output-{n}"
        if not path.exists():
            with open(self.input_file(n), "rb") as given, open(path, "wb") as kept:
                if subprocess.run([self.fibonacci], stdin=given, stdout=kept).returncode:
                    raise BenchError(f"fibonacci failed for input {n}")
        return path

    def output_of(self, argv, n, env=None):
        with open(self.input_file(n), "rb") as given:
            done = subprocess.run(argv, stdin=given, capture_output=True, env=env)
        if done.returncode != 0:
            raise BenchError(f"{argv[0]} failed for input {n}: {done.stderr.decode()}")
        return done.stdout

    # Peers, as commands writing into /dev/null.
    def program(self, n, label="fibonacci", path=None, **kwargs):
        return Command(label, (path or self.fibonacci,), stdin=self.input_file(n), **kwargs)

    def gmp_peer(self, n):
        return Command("GMP", (self.gmp,), stdin=self.input_file(n))

    def bc_peer(self, n):
        return Command("bc", ("bc", "-q", PEERS / "fib.bc"), stdin=self.input_file(n),
                       env=dict(os.environ, BC_LINE_LENGTH="0"))  # no folding of long terms

    def python_peer(self, n):
        return Command("Python", (sys.executable, PEERS / "fib.py"), stdin=self.input_file(n))

    def int32_peer(self, n):
        return Command("32-bit", (self.int32,), stdin=self.input_file(n))

    def cat(self, n):
        return Command("cat", ("cat", self.output_file(n)))

    def check_peers(self):
        """Every peer must do the same work: write the same bytes."""
        expected = self.output_of([self.fibonacci], CHECK_INPUT)
        before = [self.program(CHECK_INPUT, "before", self.before)] if self.before else []
        for peer in (self.program(CHECK_INPUT, PORTABLE_TARGET, self.portable), *before,
                     self.gmp_peer(CHECK_INPUT), self.bc_peer(CHECK_INPUT),
                     self.python_peer(CHECK_INPUT)):
            if self.output_of(peer.argv, CHECK_INPUT, peer.env) != expected:
                raise BenchError(f"{peer.label} does not write what fibonacci writes "
                                 f"for input {CHECK_INPUT}")
        if self.output_of([self.int32], EVERYDAY) != self.output_of([self.fibonacci], EVERYDAY):
            raise BenchError(f"the 32-bit peer does not write what fibonacci writes "
                             f"for input {EVERYDAY}")

    def check_large_output(self):
        if self.settings.large != FULL.large:
            return
        path = self.output_file(self.settings.large)
        digest = hashlib.sha256()
        with open(path, "rb") as kept:
            while block := kept.read(1 << 20):
                digest.update(block)
        if path.stat().st_size != LARGE_SIZE or \
                not digest.hexdigest().startswith(LARGE_SHA256_PREFIX):
            raise BenchError(f"fibonacci's output for {FULL.large} is not the known one "
                             f"({LARGE_SIZE} bytes, sha256 {LARGE_SHA256_PREFIX}...)")

    def measure_all(self):
        s, n = self.settings, self.settings.large
        same = self.output_file(n)
        size = same.stat().st_size
        m = {"size": size}
        before = [self.program(n, "before", self.before)] if self.before else []
        m["null"] = side_by_side("into /dev/null", [
            self.program(n), self.program(n, PORTABLE_TARGET, self.portable), *before,
            self.cat(n),
        ], s.null_rounds, self.shuffler)
        m["pipe"] = side_by_side("into a pipe", [
            self.program(n, into_wc=True, expected_bytes=size),
            *(Command(f"dd bs={b}", ("dd", f"if={same}", f"bs={b}", "status=none"),
                      into_wc=True, expected_bytes=size) for b in DD_BLOCK_SIZES),
        ], s.pipe_rounds, self.shuffler)
        new, new2 = self.work / "new-file", self.work / "new-file-2"
        m["file"] = side_by_side("into a new file", [
            self.program(n, stdout=new, creates=new),
            Command("dd", ("dd", f"if={same}", f"of={new2}", "bs=1M", "status=none"),
                    creates=new2),
        ], s.file_rounds, self.shuffler)
        m["everyday"] = side_by_side("the everyday input", [
            self.program(EVERYDAY), self.int32_peer(EVERYDAY),
        ], s.everyday_rounds, self.shuffler)
        m["python"] = side_by_side("Python", [
            self.program(s.python_input), self.python_peer(s.python_input),
        ], s.python_rounds, self.shuffler)
        # About 30 s a round: a warm-up would cost more than it settles.
        m["slow"] = side_by_side("GMP and bc", [
            self.program(n), self.gmp_peer(n), self.bc_peer(n),
        ], s.slow_rounds, self.shuffler, warmup=False)
        log("measuring peak memory")
        m["memory"] = {
            "fibonacci": peak_kib([self.fibonacci], self.input_file(n)),
            "32-bit": peak_kib([self.int32], self.input_file(n)),
            "endless": peak_kib([self.fibonacci], self.input_file(ENDLESS), s.endless_seconds),
        }
        return m

    def plot_series(self, m):
        """Median seconds per input for each line of the picture."""
        s = self.settings
        # Measured already for the table: no need to run them again.
        known = {
            ("fibonacci", s.large): statistics.median(m["null"]["fibonacci"]),
            ("cat", s.large): statistics.median(m["null"]["cat"]),
            ("GMP", s.large): statistics.median(m["slow"]["GMP"]),
            ("bc", s.large): statistics.median(m["slow"]["bc"]),
            ("Python", s.python_input): statistics.median(m["python"]["Python"]),
        }
        makers = {"fibonacci": self.program, "cat": self.cat, "GMP": self.gmp_peer,
                  "bc": self.bc_peer, "Python": self.python_peer}
        limited = {"bc", "Python"}
        series = {label: {} for label in makers}
        for n in sorted(s.plot_inputs):
            drawn = [label for label in makers
                     if label not in limited or within_limit(series[label], n)]
            to_run = [label for label in drawn if (label, n) not in known]
            times = side_by_side(f"time against input at {n}",
                                 [makers[label](n) for label in to_run],
                                 s.plot_rounds, self.shuffler, warmup=False) if to_run else {}
            for label in drawn:
                series[label][n] = known.get((label, n)) or statistics.median(times[label])
            if n != s.large:
                self.output_file(n).unlink()  # the plain copies' input: up to 260 MB
        return series


def within_limit(points, n):
    """Whether a peer's line goes on to n: not when its last time, grown as
    n cubed, would pass the limit. No peer grows faster: n terms of up to
    n/5 digits, each turned into decimal in at worst quadratic time."""
    if not points:
        return True
    last = max(points)
    return points[last] * (n / last) ** 3 <= PLOT_LIMIT_SECONDS


# --- Report --------------------------------------------------------------------

def seconds(value):
    if value >= 10:
        return f"{value:.1f} s"
    if value >= 1:
        return f"{value:.2f} s"
    if value >= 0.01:
        return f"{value * 1000:.0f} ms"
    return f"{value * 1000:.2f} ms"


def ratio_text(value):
    return f"{value:.0f}" if value >= 10 else f"{value:.2f}"


@dataclass
class Row:
    case: str
    n: str
    ours: str
    theirs: str
    ratio: str
    spread: str
    target: str
    met: bool = None  # None: reported, no target


def at_most_row(case, n, times, ours, theirs, theirs_text, limit, target_text=None):
    ratios = per_round(times, ours, theirs)
    ratio = statistics.median(ratios)
    return Row(case, f"{n}", seconds(statistics.median(times[ours])),
               f"{theirs_text}: {seconds(statistics.median(times[theirs]))}",
               f"{ratio:.2f}×", f"{min(ratios):.2f}–{max(ratios):.2f}",
               target_text or f"≤ {limit:.2f}×", ratio <= limit)


def faster_row(case, n, times, ours, theirs, theirs_text, least=None):
    ratios = per_round(times, theirs, ours)
    ratio = statistics.median(ratios)
    return Row(case, f"{n}", seconds(statistics.median(times[ours])),
               f"{theirs_text}: {seconds(statistics.median(times[theirs]))}",
               f"{ratio_text(ratio)}× faster",
               f"{ratio_text(min(ratios))}–{ratio_text(max(ratios))}",
               f"≥ {least}× faster" if least else "reported",
               ratio >= least if least else None)


def best_block(pipe):
    """The dd block size with the lowest median time in this run."""
    return min(DD_BLOCK_SIZES, key=lambda b: statistics.median(pipe[f"dd bs={b}"]))


def rows_of(settings, m):
    n = settings.large
    gigabytes = f"{m['size'] / 1e9:.2f} GB" if m["size"] >= 1e8 else f"{m['size'] / 1e6:.1f} MB"
    best = best_block(m["pipe"])
    memory = m["memory"]
    extra = memory["fibonacci"] - memory["32-bit"]
    return [
        at_most_row("Into `/dev/null`", n, m["null"], "fibonacci", "cat",
                    f"`cat` of the same {gigabytes}", TARGET_NULL),
        at_most_row("Into a pipe (`\\| wc -c`)", n, m["pipe"], "fibonacci", f"dd bs={best}",
                    f"best `dd` of the same bytes, `bs={best}`", TARGET_PIPE),
        at_most_row("Into a new file", n, m["file"], "fibonacci", "dd",
                    "`dd bs=1M` of the same bytes", TARGET_FILE),
        *([at_most_row("Portable kernel forced, into `/dev/null`", n, m["null"], PORTABLE_TARGET,
                       "before", f"the program before the vector kernels ({BEFORE_VECTORS})",
                       1.0, "no slower: ≤ 1.00×")] if "before" in m["null"] else []),
        faster_row("GMP (`mpz_add`, `mpz_out_str`), into `/dev/null`", n, m["slow"],
                   "fibonacci", "GMP", "GMP", TARGET_GMP_FASTER),
        faster_row("`bc`, into `/dev/null`", n, m["slow"], "fibonacci", "bc", "bc"),
        faster_row("Python big integers, into `/dev/null`", settings.python_input, m["python"],
                   "fibonacci", "Python", "Python"),
        at_most_row("Everyday input, into `/dev/null`", EVERYDAY, m["everyday"], "fibonacci",
                    "32-bit", "32-bit program", TARGET_EVERYDAY),
        Row("Peak memory", f"{n}", f"{memory['fibonacci']} KiB",
            f"32-bit program: {memory['32-bit']} KiB", f"{extra:+d} KiB", "—",
            f"≤ +{TARGET_MEMORY_EXTRA_KIB} KiB", extra <= TARGET_MEMORY_EXTRA_KIB),
        Row(f"Peak memory, first {settings.endless_seconds} s", f"{ENDLESS}",
            f"{memory['endless']} KiB", "—", "—", "—",
            f"< {TARGET_ENDLESS_KIB // 1024} MiB", memory["endless"] < TARGET_ENDLESS_KIB),
    ]


def machine():
    cpu = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    compiler = "c++"
    cache = (BUILD / "CMakeCache.txt").read_text()
    if found := re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", cache, re.MULTILINE):
        compiler = found.group(1)
    version = run(compiler, "--version").splitlines()[0]
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}, {version}"


def report(settings, m, duration):
    rows = rows_of(settings, m)
    verdict = {True: "met", False: "**missed**", None: "—"}
    lines = ["| Case | Input | fibonacci | Compared with | Ratio (median of rounds) "
             "| Range of ratios | Target | Result |",
             "|---|---|---|---|---|---|---|---|"]
    lines += [f"| {r.case} | {r.n} | {r.ours} | {r.theirs} | {r.ratio} | {r.spread} "
              f"| {r.target} | {verdict[r.met]} |" for r in rows]
    pipe = m["pipe"]
    blocks = ", ".join(f"{b} {seconds(statistics.median(pipe[f'dd bs={b}']))}"
                       for b in DD_BLOCK_SIZES)
    s = settings
    lines += [
        "",
        "Each comparison ran side by side: one warm-up run of each command, then rounds "
        "in which each command ran once, in a shuffled order. Times are medians of the "
        "rounds; a ratio is the median over rounds of the ratio within one round "
        "(program / other; for \"faster\", other / program). A single process ran "
        "pinned to the last CPU; a pipe's two processes had both. "
        f"Rounds: {s.null_rounds} into `/dev/null`, {s.pipe_rounds} into a pipe, "
        f"{s.file_rounds} into a new file, {s.everyday_rounds} for input {EVERYDAY}, "
        f"{s.python_rounds} with Python, {s.slow_rounds} with GMP and `bc` (no warm-up).",
        "",
        f"`dd` into the pipe, median by block size: {blocks}; best: {best_block(pipe)}.",
        "",
        f"The portable kernel (the program with the 64-bit word kernel forced, as on a "
        f"processor without AVX2) is compared with the program built from commit "
        f"{BEFORE_VECTORS}, the last before the vector kernels and the sized writes.",
        "",
        f"Peak memory from GNU time (`%M`); the {ENDLESS} run was stopped by SIGINT after "
        f"{s.endless_seconds} s.",
        "",
        f"Machine: {machine()}. Python {platform.python_version()}. "
        f"Whole run: {duration / 60:.1f} min.",
    ]
    text = "\n".join(lines) + "\n"
    settings.results.write_text(text)
    print(text)


# --- Picture ---------------------------------------------------------------------

LINES = (  # label, legend, gnuplot style
    ("fibonacci", "fibonacci", "lw 3 lc rgb '#1f5fbf' pt 7"),
    ("cat", "copying the same bytes (cat)", "lw 2 lc rgb '#808080' dt 2 pt 6"),
    ("GMP", "GMP (mpz\\_add, mpz\\_out\\_str)", "lw 2 lc rgb '#2a9d3a' pt 5"),
    ("bc", "bc", "lw 2 lc rgb '#e07b00' pt 9"),
    ("Python", "Python big integers", "lw 2 lc rgb '#8e44ad' pt 11"),
)


def png_terminal():
    """pngcairo draws smoother text; plain png is the fallback."""
    for terminal in ("pngcairo", "png"):
        probe = subprocess.run(["gnuplot", "-e", f"set terminal {terminal}"],
                               capture_output=True, text=True)
        if probe.returncode == 0 and not probe.stderr.strip():
            return terminal
    raise BenchError("gnuplot has neither the pngcairo nor the png terminal")


def draw(series, inputs, picture, work):
    data = work / "time-vs-input.dat"
    rows = [" ".join([str(n)] + [f"{series[label][n]:.6g}" if n in series[label] else "?"
                                 for label, _, _ in LINES]) for n in sorted(inputs)]
    data.write_text("\n".join(rows) + "\n")
    decades = ", ".join(f'"{text}" {value}' for text, value in (
        ("0.1 ms", 1e-4), ("1 ms", 1e-3), ("10 ms", 1e-2), ("100 ms", 0.1), ("1 s", 1),
        ("10 s", 10), ("100 s", 100), ("1000 s", 1000)))
    xtics = ", ".join(f'"{n:,}" {n}' for n in sorted(inputs))
    plots = ", ".join(f"'{data}' using 1:{column} with linespoints {style} title '{legend}'"
                      for column, (_, legend, style) in enumerate(LINES, start=2))
    script = f"""
set terminal {png_terminal()} size 800,500 font "sans,11"
set output '{picture}'
set title "Time to write the first n terms into /dev/null" font "sans,13"
set xlabel "n (terms)"
set ylabel "time (median of runs)"
set logscale xy
set xtics ({xtics})
set ytics ({decades})
set grid xtics ytics lc rgb '#dddddd'
set xrange [{min(inputs) / 1.3}:{max(inputs) * 1.3}]
set key top left Left reverse box opaque
set datafile missing "?"
plot {plots}
"""
    run("gnuplot", input=script)


# --- Main ----------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="small inputs and few rounds, to check that the script works")
    settings = QUICK if parser.parse_args().quick else FULL
    began = time.perf_counter()

    install_missing()
    OUT.mkdir(parents=True, exist_ok=True)
    log("building")
    fibonacci, portable = build_program()
    before = build_before_vectors()
    gmp, int32 = build_peers()

    with tempfile.TemporaryDirectory(prefix="fibonacci-bench-") as tmp:
        work = Path(tmp)
        if shutil.disk_usage(work).free < FREE_DISK_NEEDED:
            raise BenchError(f"{work} needs {FREE_DISK_NEEDED / 1e9:.0f} GB free")
        bench = Bench(settings, work, fibonacci, portable, before, gmp, int32)
        bench.check_peers()
        bench.check_large_output()
        measured = bench.measure_all()
        series = bench.plot_series(measured)
        draw(series, settings.plot_inputs, settings.picture, work)
    report(settings, measured, time.perf_counter() - began)
    log(f"picture: {settings.picture}")


if __name__ == "__main__":
    try:
        main()
    except BenchError as error:
        sys.exit(f"bench/run.py: {error}")
