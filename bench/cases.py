"""The commands the benchmark compares, the checks that they do the same work,
and what is measured: start-up at small inputs, the large input into each
sink, peak memory, and the points of the picture."""

import hashlib
import math
import os
import random
import subprocess
import sys
from dataclasses import dataclass, field

from builds import BenchError
from measure import Command, executable, peak_kib, side_by_side
from settings import (CHECK_INPUT, DD_BLOCK_SIZES, ENDLESS, EVERYDAY, EXACT_PEERS, FULL,
                      LARGE_SHA256_PREFIX, LARGE_SIZE, PEERS, PLOT_LIMIT_SECONDS,
                      PORTABLE_TARGET, SHUFFLE_SEED)


@dataclass
class Measured:
    size: int = 0  # bytes the program writes for the large input
    comparisons: list = field(default_factory=list)
    memory: dict = field(default_factory=dict)  # KiB, by name
    stopped: dict = field(default_factory=dict)  # peer -> the first input it was not run at
    crosschecks: list = field(default_factory=list)  # the large cases timed by hyperfine

    def best(self, n, *labels, sink="null"):
        """The comparison at n into `sink` that ran all the labels, with the
        most rounds; None where none did."""
        found = [c for c in self.comparisons
                 if c.n == n and c.sink == sink and all(label in c.times for label in labels)]
        return max(found, key=lambda c: c.rounds, default=None)

    def named(self, name):
        return next(c for c in self.comparisons if c.name == name)

    def median(self, n, label):
        """The median time of a label at n into /dev/null, or None."""
        comparison = self.best(n, label)
        return comparison.median(label) if comparison else None


class Bench:
    """Inputs, programs and commands in one temporary directory."""

    def __init__(self, settings, work, programs):
        self.settings = settings
        self.work = work
        self.programs = programs
        self.shuffler = random.Random(SHUFFLE_SEED)
        self.measured = Measured()

    def input_file(self, n):
        path = self.work / f"input-{n}"
        if not path.exists():
            path.write_text(f"{n}\n")
        return path

    def output_file(self, n):
        """The program's output for n, written once, for the plain copies.

        Its pages are then written out and dropped from the cache, so that the
        copies read it back as the kernel reads any file, not in the pieces
        the program's writes made: `cat` took 56 ms on this output as a
        program writing misaligned blocks had left it in the cache, 34 ms read
        back."""
        path = self.work / f"output-{n}"
        if not path.exists():
            with open(self.input_file(n), "rb") as given, open(path, "wb") as kept:
                if subprocess.run([self.programs.fibonacci], stdin=given,
                                  stdout=kept).returncode:
                    raise BenchError(f"fibonacci failed for input {n}")
                os.fsync(kept.fileno())
                os.posix_fadvise(kept.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        return path

    def output_of(self, command):
        with open(command.stdin, "rb") as given:
            done = subprocess.run([str(a) for a in command.argv], stdin=given,
                                  capture_output=True, env=command.env)
        if done.returncode != 0:
            raise BenchError(f"{command.label} failed: {done.stderr.decode()}")
        return done.stdout

    # --- The commands, each writing into /dev/null unless told otherwise.

    def program(self, n, label="fibonacci", path=None, **kwargs):
        return Command(label, (path or self.programs.fibonacci,), stdin=self.input_file(n),
                       **kwargs)

    def portable(self, n):
        return self.program(n, PORTABLE_TARGET, self.programs.portable)

    def before(self, n):
        return self.program(n, "before", self.programs.before)

    def floor(self, n):
        return Command("floor", (self.programs.floor,), stdin=self.input_file(n))

    def iostream_floor(self, n):
        return Command("iostream floor", (self.programs.iostream_floor,),
                       stdin=self.input_file(n))

    def int32(self, n):
        return Command("32-bit", (self.programs.int32,), stdin=self.input_file(n))

    def gmp(self, n):
        return Command("GMP", (self.programs.gmp,), stdin=self.input_file(n))

    def gmp_static(self, n):
        return Command("GMP static", (self.programs.gmp_static,), stdin=self.input_file(n))

    def bc(self, n):
        return Command("bc", (executable("bc"), "-q", PEERS / "fib.bc"),
                       stdin=self.input_file(n),
                       env=dict(os.environ, BC_LINE_LENGTH="0"))  # no folding of long terms

    def python(self, n):
        return Command("Python", (sys.executable, PEERS / "fib.py"), stdin=self.input_file(n))

    def cat(self, n):
        return Command("cat", (executable("cat"), self.output_file(n)))

    # --- Checks.

    def check_peers(self):
        """Every exact peer must do the same work: write the same bytes."""
        expected = self.output_of(self.program(CHECK_INPUT))
        same = [self.portable(CHECK_INPUT), self.gmp(CHECK_INPUT), self.gmp_static(CHECK_INPUT),
                self.bc(CHECK_INPUT), self.python(CHECK_INPUT)]
        if self.programs.before:
            same.append(self.before(CHECK_INPUT))
        for peer in same:
            if self.output_of(peer) != expected:
                raise BenchError(f"{peer.label} does not write what fibonacci writes "
                                 f"for input {CHECK_INPUT}")
        if self.output_of(self.int32(EVERYDAY)) != self.output_of(self.program(EVERYDAY)):
            raise BenchError(f"the 32-bit program does not write what fibonacci writes "
                             f"for input {EVERYDAY}")
        for floor in (self.floor(EVERYDAY), self.iostream_floor(EVERYDAY)):
            if not self.output_of(floor).startswith(b"Enter the number of terms: "):
                raise BenchError(f"the {floor.label} does not write the prompt")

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

    # --- Measuring.

    def compare(self, name, n, commands, rounds, warmups=1, sink="null"):
        comparison = side_by_side(name, n, commands, rounds, self.shuffler, warmups, sink)
        self.measured.comparisons.append(comparison)
        return comparison

    def measure_startup(self):
        """Inputs whose run is mostly starting: many rounds against the two
        floors and the peers that start about as fast, GMP's program both
        dynamic and static; Python, whose own start-up takes tens of
        milliseconds, in fewer rounds of its own."""
        s = self.settings
        for n in s.startup_inputs:
            self.compare(f"start-up at {n}", n, [
                self.program(n), self.floor(n), self.iostream_floor(n), self.int32(n),
                self.gmp(n), self.gmp_static(n), self.bc(n), self.cat(n),
            ], s.startup_rounds, s.startup_warmups)
        for n in s.startup_inputs:
            self.compare(f"Python at {n}", n, [self.program(n), self.python(n)],
                         s.startup_python_rounds)

    def measure_large(self):
        s, n = self.settings, self.settings.large
        same = self.output_file(n)
        size = self.measured.size = same.stat().st_size
        before = [self.before(n)] if self.programs.before else []
        self.compare("into /dev/null", n, [
            self.program(n), self.portable(n), *before, self.cat(n),
        ], s.null_rounds)
        dd = executable("dd")
        self.compare("into a pipe", n, [
            self.program(n, into_wc=True, expected_bytes=size),
            *(Command(f"dd bs={b}", (dd, f"if={same}", f"bs={b}", "status=none"),
                      into_wc=True, expected_bytes=size) for b in DD_BLOCK_SIZES),
        ], s.pipe_rounds, sink="pipe")
        new, new2 = self.work / "new-file", self.work / "new-file-2"
        self.compare("into a new file", n, [
            self.program(n, stdout=new, creates=new),
            Command("dd", (dd, f"if={same}", "bs=1M", "status=none"), stdout=new2, creates=new2),
        ], s.file_rounds, sink="file")
        self.compare(f"Python at {s.python_input}", s.python_input,
                     [self.program(s.python_input), self.python(s.python_input)],
                     s.python_rounds)
        # Some 30 s a round: a warm-up would cost more than it settles.
        self.compare("GMP and bc", n, [self.program(n), self.gmp(n), self.bc(n)],
                     s.slow_rounds, warmups=0)

    def measure_memory(self):
        s, memory = self.settings, self.measured.memory
        memory["fibonacci everyday"] = peak_kib([self.programs.fibonacci],
                                                self.input_file(EVERYDAY))
        memory["floor everyday"] = peak_kib([self.programs.floor], self.input_file(EVERYDAY))
        memory["iostream floor everyday"] = peak_kib([self.programs.iostream_floor],
                                                     self.input_file(EVERYDAY))
        memory["32-bit everyday"] = peak_kib([self.programs.int32], self.input_file(EVERYDAY))
        memory["fibonacci large"] = peak_kib([self.programs.fibonacci],
                                             self.input_file(s.large))
        memory["32-bit large"] = peak_kib([self.programs.int32], self.input_file(s.large))
        memory["fibonacci endless"] = peak_kib([self.programs.fibonacci],
                                               self.input_file(ENDLESS), s.endless_seconds)

    def measure_plot(self):
        """Runs whatever the picture still lacks at each of its inputs, the
        program always beside it so that every point has a ratio. A slow peer
        stops before an input at which it is expected to take over
        PLOT_LIMIT_SECONDS."""
        s, m = self.settings, self.measured
        makers = {"cat": self.cat, "GMP": self.gmp, "bc": self.bc, "Python": self.python}
        for n in s.plot_inputs:
            missing = []
            for label in makers:
                if m.best(n, "fibonacci", label):
                    continue
                if label in EXACT_PEERS and label in m.stopped:
                    continue
                if label in EXACT_PEERS and expected_seconds(m, label, n) > PLOT_LIMIT_SECONDS:
                    m.stopped[label] = n
                    continue
                missing.append(label)
            if missing:
                # As many rounds as take about plot_seconds, within bounds: cheap
                # points settle, slow ones stay affordable.
                round_seconds = sum(expected_seconds(m, label, n)
                                    for label in ("fibonacci", *missing))
                fewest, most = s.plot_rounds
                rounds = max(fewest, min(most, int(s.plot_seconds / max(round_seconds, 1e-3))))
                self.compare(f"time against input at {n}", n,
                             [self.program(n), *(makers[label](n) for label in missing)],
                             rounds, warmups=1 if round_seconds < 1 else 0)
            if n != s.large and n > max(s.startup_inputs):
                self.output_file(n).unlink()  # cat's input: up to 260 MB


def expected_seconds(m, label, n):
    """A peer's time at n, grown from its last two points at the rate between
    them, as n to a power from 1 (never less: n terms) to 3 (n terms of up to
    n/5 digits, each turned into decimal in at worst quadratic time)."""
    points = sorted((k, m.median(k, label)) for k in {c.n for c in m.comparisons}
                    if k < n and m.median(k, label) is not None)
    if not points:
        return 0.0
    last, last_time = points[-1]
    power = 3.0
    if len(points) >= 2:
        previous, previous_time = points[-2]
        power = math.log(last_time / previous_time) / math.log(last / previous)
        power = min(3.0, max(1.0, power))
    return last_time * (n / last) ** power
