"""The large input into each sink timed again by hyperfine, as an outside tool
times it, beside the benchmark's own ratio: the two ways must agree."""

import json
import os
import shlex
import statistics
import subprocess
from dataclasses import dataclass

from measure import READER_CPU, WRITER_CPU, OthersWork, executable, run_once
from settings import AGREEMENT, HYPERFINE_RUNS


@dataclass
class Crosscheck:
    case: str
    ours: float  # hyperfine's median time of the program, seconds
    theirs: float  # and of the command it is compared with
    ratio: float  # the median over hyperfine's rounds of ours / theirs
    bench_ratio: float  # the benchmark's own median of ratios, in the same rounds
    others_cpus: float

    @property
    def agrees(self):
        return abs(self.bench_ratio / self.ratio - 1) <= AGREEMENT


def hyperfine_round(commands, warmups, work, prepare=None):
    """One run of each shell command timed by hyperfine, after `warmups`, on
    the benchmark's CPUs: its processes on the writer's, a reader put on its
    own by the command."""
    os.sched_setaffinity(0, {WRITER_CPU})
    exported = work / "hyperfine.json"
    argv = [executable("hyperfine"), "--style", "none", "--runs", "1", "--warmup", str(warmups),
            "--export-json", str(exported)]
    if prepare:
        argv += ["--prepare", prepare]
    subprocess.run(argv + commands, check=True, stdout=subprocess.DEVNULL)
    return [r["times"][0] for r in json.loads(exported.read_text())["results"]]


def crosscheck(bench, best_dd_block):
    """hyperfine's ratios for the cases of bench.measure_large, and the
    benchmark's own for the same commands in the same rounds."""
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
        # Each round times the two commands once by hyperfine and once by the
        # benchmark's own runs, so that both see the machine at the same pace:
        # into a pipe, the same command took 150 ms for minutes, then 270 ms,
        # and the comparison's own rounds ran a minute earlier.
        others = OthersWork()
        compared = m.named(comparison).commands
        ours_theirs = [compared["fibonacci"], compared[other]]
        by_hyperfine, by_bench = [], []
        for round_ in range(HYPERFINE_RUNS):
            by_hyperfine.append(hyperfine_round(commands, 2 if round_ == 0 else 0, work, prepare))
            by_bench.append([run_once(command) for command in ours_theirs])
        ours, theirs = zip(*by_hyperfine)
        checks.append(Crosscheck(case, statistics.median(ours), statistics.median(theirs),
                                 statistics.median(a / b for a, b in by_hyperfine),
                                 statistics.median(a / b for a, b in by_bench), others.cpus()))
    (work / "new-file-hyperfine").unlink(missing_ok=True)
    return checks
