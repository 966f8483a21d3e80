#!/usr/bin/env python3
"""Times whole runs of fibonacci side by side with a floor, with plain copies
of its output and with big-integer peers, and draws time against input.

    python3 bench/run.py            # the full run: about 4 minutes
    python3 bench/run.py --quick    # small inputs, few rounds: a smoke test

bench/README.md says how it measures and why. In short:

1. Installs what it needs from Debian's packages when missing (bc, GMP,
   GNU time, gnuplot), builds the program the default way and the peers in
   bench/peers (builds.py), and checks that every exact peer writes the very
   bytes the program writes (cases.py).
2. Measures side by side (measure.py): warm-up runs, then rounds in which
   every command of a comparison runs once, in a shuffled order, a single
   process pinned to one CPU. Start-up first (inputs 1 to 5000 against the
   static C floor, the iostream floor and every peer, GMP's program both
   dynamic and static, hundreds of rounds), then the large input into
   /dev/null, a pipe and a new file, GMP, bc and Python, peak memory, and
   whatever the picture still lacks.
3. Times the large input into each sink again with hyperfine, as an outside
   tool would (crosscheck.py), and notes how busy other processes kept the
   machine during each comparison.
4. Reports each target as the median of per-round ratios, met or missed,
   marked where taken under load (report.py), and draws time against input,
   log-log (plot.py).

The tables go to standard output and, as Markdown, to bench/out/results.md,
their summary into bench/README.md; the picture to bench/time-vs-input.png.
Exits 0 when a target is missed (this is a report), non-zero only when
something breaks. Uses about 2.2 GB of temporary disk, freed at the end.
"""

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path

from builds import BenchError, build_all, install_missing, log
from cases import Bench
from crosscheck import crosscheck
from plot import draw
from report import best_block, report
from settings import FREE_DISK_NEEDED, FULL, QUICK


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="small inputs and few rounds, to check that the script works")
    settings = QUICK if parser.parse_args().quick else FULL
    began = time.perf_counter()

    install_missing()
    log("building")
    programs = build_all()

    with tempfile.TemporaryDirectory(prefix="fibonacci-bench-") as tmp:
        work = Path(tmp)
        if shutil.disk_usage(work).free < FREE_DISK_NEEDED:
            raise BenchError(f"{work} needs {FREE_DISK_NEEDED / 1e9:.0f} GB free")
        bench = Bench(settings, work, programs)
        bench.check_peers()
        bench.check_large_output()
        bench.measure_startup()
        bench.measure_large()
        log("timing the large cases again with hyperfine")
        bench.measured.crosschecks = crosscheck(bench,
                                                best_block(bench.measured.named("into a pipe")))
        log("measuring peak memory")
        bench.measure_memory()
        bench.measure_plot()
        draw(settings, bench.measured, work)
    report(settings, bench.measured, programs, time.perf_counter() - began)
    log(f"picture: {settings.picture}")


if __name__ == "__main__":
    try:
        main()
    except BenchError as error:
        sys.exit(f"bench/run.py: {error}")
