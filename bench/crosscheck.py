"""The large input into each sink timed again by hyperfine, as an outside tool
times it, beside the benchmark's own ratio: the two ways must agree."""

import json
import os
import shlex
import statistics
import subprocess
from dataclasses import dataclass

from measure import READER_CPU, WRITER_CPU, OthersWork, executable
from settings import AGREEMENT, HYPERFINE_RUNS


@dataclass
class Crosscheck:
    case: str
    ours: float  # hyperfine's median time of the program, seconds
    theirs: float  # and of the command it is compared with
    ratio: float  # the median over hyperfine's rounds of ours / theirs
    bench_ratio: float  # the benchmark's median of per-round ratios, same commands
    others_cpus: float

    @property
    def agrees(self):
        return abs(self.bench_ratio / self.ratio - 1) <= AGREEMENT


def hyperfine(commands, rounds, warmups, work, prepare=None):
    """The two shell commands timed by hyperfine in rounds, as the benchmark
    times its own: one run of each a round, after the warm-up, as one call for
    all runs of the first command and then all of the second would charge a
    change in the machine's pace between the two to their ratio (into a pipe,
    the same command took 150 ms for minutes, then 270 ms). Returns the median
    time of each and the median of the rounds' ratios. On the benchmark's
    CPUs: its processes on the writer's, a reader put on its own by the
    command."""
    os.sched_setaffinity(0, {WRITER_CPU})
    exported = work / "hyperfine.json"
    argv = [executable("hyperfine"), "--style", "none", "--runs", "1",
            "--export-json", str(exported)]
    if prepare:
        argv += ["--prepare", prepare]
    times = []
    for round_ in range(rounds):
        warmup = ["--warmup", str(warmups)] if round_ == 0 else []
        subprocess.run(argv + warmup + commands, check=True, stdout=subprocess.DEVNULL)
        times.append([r["times"][0] for r in json.loads(exported.read_text())["results"]])
    ours, theirs = zip(*times)
    return (statistics.median(ours), statistics.median(theirs),
            statistics.median(a / b for a, b in times))


def crosscheck(bench, best_dd_block):
    """hyperfine's ratio of medians for the cases of bench.measure_large."""
    m, n, work = bench.measured, bench.settings.large, bench.work
    program = shlex.quote(str(bench.programs.fibonacci))
    given, same = shlex.quote(str(bench.input_file(n))), shlex.quote(str(bench.output_file(n)))
    new = shlex.quote(str(work / "new-file-hyperfine"))
    cat, dd = executable("cat"), executable("dd")
    wc = f"{executable('taskset')} -c {READER_CPU} {executable('wc')}"
    cases = [
        ("Into `/dev/null`", "into /dev/null", "cat", None,
         [f"{program} < {given}", f"{cat} {same}"]),
        ("Into a pipe (`\\| wc -c`)", "into a pipe", f"dd bs={best_dd_block}", None,
         [f"{program} < {given} | {wc} -c",
          f"{dd} if={same} bs={best_dd_block} status=none | {wc} -c"]),
        ("Into a new file", "into a new file", "dd", f"rm -f {new}; sync",
         [f"{program} < {given} > {new}", f"{dd} if={same} bs=1M status=none > {new}"]),
    ]
    checks = []
    for case, comparison, other, prepare, commands in cases:
        others = OthersWork()
        ours, theirs, ratio = hyperfine(commands, HYPERFINE_RUNS, 2, work, prepare)
        compared = m.named(comparison)
        checks.append(Crosscheck(case, ours, theirs, ratio,
                                 statistics.median(compared.ratios("fibonacci", other)),
                                 others.cpus()))
    (work / "new-file-hyperfine").unlink(missing_ok=True)
    return checks
