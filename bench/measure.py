"""Running commands and timing them side by side, and their peak memory."""

import gc
import os
import shutil
import signal
import statistics
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

from builds import BenchError, log
from settings import QUIET_CPUS

DEVNULL = Path(os.devnull)
ALL_CPUS = frozenset(os.sched_getaffinity(0))
# Where each process of a run goes (choose_cpus): a single process, or a
# pipe's writer, on the last CPU, a pipe's reader on the one below it.
WRITER_CPU = max(ALL_CPUS)
READER_CPU = max(ALL_CPUS - {WRITER_CPU}, default=WRITER_CPU)
ENVIRONMENT = dict(os.environ)


def executable(name):
    """A tool's full path, looked up once: the timed spawn searches nothing."""
    found = shutil.which(name)
    if found is None:
        raise BenchError(f"{name} is not installed")
    return found


@dataclass(frozen=True)
class Command:
    """One way to write the bytes: argv (argv[0] a path), its standard input
    and output.

    `creates` is a file the command writes anew: it is removed, untimed,
    before and after each run. With `into_wc`, standard output goes through a
    pipe into `wc -c`, and the count must be `expected_bytes`; with `into_cat`,
    through a pipe into `cat`, whose own output goes to /dev/null."""
    label: str
    argv: tuple
    stdin: Path = DEVNULL
    stdout: Path = DEVNULL
    creates: Path = None
    into_wc: bool = False
    into_cat: bool = False
    expected_bytes: int = None
    env: dict = field(default_factory=lambda: ENVIRONMENT, compare=False)

    def spawn(self, stdin_fd, stdout_fd):
        """Starts the process with the given descriptors as its standard input
        and output. posix_spawn (a vfork and an exec in the C library) costs the
        same for every command and little next to Python's subprocess, which
        matters for runs of a millisecond."""
        return os.posix_spawn(str(self.argv[0]), [str(a) for a in self.argv], self.env,
                              file_actions=[(os.POSIX_SPAWN_DUP2, stdin_fd, 0),
                                            (os.POSIX_SPAWN_DUP2, stdout_fd, 1)])


def exit_status(wait_status):
    return os.waitstatus_to_exitcode(wait_status)


def choose_cpus():
    """A single process runs on one CPU, the same for every command: the CPUs
    of a shared virtual machine are not alike (here the same binary took 65 ms
    on CPU 1 and 89 ms on CPU 0), and where the scheduler happens to put a run
    must not decide a ratio. A pipe's writer runs there too and its reader on
    another CPU (run_into_reader), the same two on every run and in hyperfine's
    (crosscheck.py). Set on this process, whose children inherit it, rather
    than in each child, where it would be charged to every start."""
    os.sched_setaffinity(0, {WRITER_CPU})


def run_once(command):
    """Seconds from starting the command's process(es) until all have ended.

    Both descriptors are opened before the clock starts and closed after it
    stops, so the timed span is the same for every command: spawning, the
    program's whole run, and reaping it with wait4."""
    if command.creates is not None:
        command.creates.unlink(missing_ok=True)
        # The last run's file may still be going to disk: that must not be
        # charged to this one.
        os.sync()
    choose_cpus()
    given = os.open(command.stdin, os.O_RDONLY)
    written = os.open(command.stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    counted = None
    gc.disable()  # a collection here would be charged to the command
    try:
        if command.into_wc:
            elapsed, statuses, counted = run_into_wc(command, given)
        elif command.into_cat:
            elapsed, statuses = run_into_reader(command, given, CAT, written)
        else:
            start = time.perf_counter()
            pid = command.spawn(given, written)
            _, status, _ = os.wait4(pid, 0)
            elapsed = time.perf_counter() - start
            statuses = (exit_status(status),)
    finally:
        gc.enable()
        os.close(given)
        os.close(written)
    if command.creates is not None:
        command.creates.unlink(missing_ok=True)
    if any(statuses):
        raise BenchError(f"{command.label} exited with status {statuses}")
    if counted is not None and command.expected_bytes is not None \
            and counted != command.expected_bytes:
        raise BenchError(f"{command.label} wrote {counted} bytes into the pipe, "
                         f"not {command.expected_bytes}")
    return elapsed


WC = Command("wc", (executable("wc"), "-c"))


def run_into_reader(command, given, reader, reader_out):
    """The command writing into a pipe that `reader` reads, writing on into
    `reader_out`: seconds until both have ended, and their statuses."""
    pipe_read, pipe_write = os.pipe()
    try:
        start = time.perf_counter()
        writer = command.spawn(given, pipe_write)
        os.sched_setaffinity(0, {READER_CPU})
        reading = reader.spawn(pipe_read, reader_out)
        os.sched_setaffinity(0, {WRITER_CPU})
        # So that the writer alone holds the write end, and the reader the read end.
        os.close(pipe_write)
        os.close(pipe_read)
        _, writer_status, _ = os.wait4(writer, 0)
        _, reader_status, _ = os.wait4(reading, 0)
        elapsed = time.perf_counter() - start
    except BaseException:
        for fd in (pipe_read, pipe_write):
            try:
                os.close(fd)
            except OSError:  # closed already
                pass
        raise
    return elapsed, (exit_status(writer_status), exit_status(reader_status))


def run_into_wc(command, given):
    """The command writing into a pipe that `wc -c` reads: seconds until both
    have ended, their statuses, and the count."""
    count_read, count_write = os.pipe()  # a few bytes: wc never waits on it
    try:
        try:
            elapsed, statuses = run_into_reader(command, given, WC, count_write)
        finally:
            os.close(count_write)
        counted = int(os.read(count_read, 64) or b"-1")
    finally:
        os.close(count_read)
    return elapsed, statuses, counted


CAT = Command("cat", (executable("cat"),))


class OthersWork:
    """The processor time that other processes spend while it runs, in CPUs:
    user time from /proc/stat, less this process's own and its reaped
    children's. A build running beside the benchmark is user time; the
    kernel's writing back of the benchmark's own files is not counted."""

    def __init__(self):
        self.began = self._sample()

    @staticmethod
    def _sample():
        with open("/proc/stat") as stat:
            user, nice = map(int, stat.readline().split()[1:3])
        ours = os.times()
        return (time.perf_counter(), (user + nice) / os.sysconf("SC_CLK_TCK"),
                ours.user + ours.children_user)

    def cpus(self):
        wall, everyone, ours = (b - a for a, b in zip(self.began, self._sample()))
        return max(0.0, everyone - ours) / wall


@dataclass
class Comparison:
    """The times of commands run side by side, at input n into one sink, and
    how busy the rest of the machine was meanwhile."""
    name: str
    n: int
    sink: str  # "null", "pipe" or "file"
    times: dict  # label -> seconds, one per round
    others_cpus: float = 0.0  # CPUs other processes kept busy, on average
    load_average: float = 0.0  # the 1-minute load average at its end
    commands: dict = field(default_factory=dict)  # label -> Command, to run again

    @property
    def under_load(self):
        return self.others_cpus > QUIET_CPUS

    @property
    def rounds(self):
        return len(next(iter(self.times.values())))

    def median(self, label):
        return statistics.median(self.times[label])

    def ratios(self, numerator, denominator):
        """numerator / denominator within each round."""
        return [a / b for a, b in zip(self.times[numerator], self.times[denominator])]


def side_by_side(name, n, commands, rounds, shuffler, warmups=1, sink="null"):
    """Every round runs every command once, in a new order, after `warmups`
    runs of each that are not counted."""
    log(f"measuring {name}: {rounds} rounds of {len(commands)} commands")
    began = time.perf_counter()
    others = OthersWork()
    for _ in range(warmups):
        for command in commands:
            run_once(command)
    times = {command.label: [] for command in commands}
    for _ in range(rounds):
        order = list(commands)
        shuffler.shuffle(order)
        for command in order:
            times[command.label].append(run_once(command))
    comparison = Comparison(name, n, sink, times, others.cpus(), os.getloadavg()[0],
                            {command.label: command for command in commands})
    log(f"  took {time.perf_counter() - began:.0f} s; other processes kept "
        f"{comparison.others_cpus:.2f} CPUs busy" + (", UNDER LOAD" if comparison.under_load else ""))
    return comparison


def peak_kib(argv, input_file, seconds=None):
    """Peak resident memory in KiB of one run into /dev/null, or of its first
    `seconds`, from GNU time.

    A child of this Python process would report Python's own size (the peak
    is kept across exec), so the count comes from GNU time's small process.
    A run cut short is sent SIGINT in its own process group, which GNU time
    ignores while it waits, so no other process's size is counted."""
    with open(input_file, "rb") as given, open(os.devnull, "wb") as null:
        timed = subprocess.Popen(["/usr/bin/time", "-f", "%M", *map(str, argv)],
                                 stdin=given, stdout=null, stderr=subprocess.PIPE, text=True,
                                 process_group=0)
        if seconds is not None:
            try:
                timed.wait(seconds)
            except subprocess.TimeoutExpired:
                os.killpg(timed.pid, signal.SIGINT)
        report = timed.communicate()[1]
    # Cut short, the exit status is not the program's.
    if seconds is None and timed.returncode != 0:
        raise BenchError(f"{argv[0]} exited with status {timed.returncode}: {report}")
    return int(report.strip().splitlines()[-1])
