"""Two builds of the program side by side, into /dev/null, the way the full
run measures: warm-ups, rounds in a shuffled order, each run pinned to one CPU,
the ratio the median of the per-round ratios. For trying a change to the
program (a constant, a kernel) against what it was:

    python3 bench/compare.py BEFORE AFTER [--inputs 1000 5000 ...] [--rounds N]
"""

import argparse
import random
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from measure import Command, side_by_side  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before", type=Path)
    parser.add_argument("after", type=Path)
    parser.add_argument("--inputs", type=int, nargs="+", default=[47, 1000, 5000, 10000, 20000])
    parser.add_argument("--rounds", type=int, default=151)
    args = parser.parse_args()
    shuffler = random.Random(1)  # a fixed seed, so two runs differ only by the machine
    print("| Input | before | after | after ÷ before | range |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as directory:
        for n in args.inputs:
            given = Path(directory) / f"{n}.txt"
            given.write_text(f"{n}\n")
            commands = [Command(label, (path.resolve(),), stdin=given)
                        for label, path in (("before", args.before), ("after", args.after))]
            runs = side_by_side(f"input {n}", n, commands, args.rounds, shuffler, warmups=3)
            ratios = runs.ratios("after", "before")
            print(f"| {n} | {runs.median('before') * 1e3:.2f} ms | {runs.median('after') * 1e3:.2f} ms"
                  f" | {statistics.median(ratios):.2f}× | {min(ratios):.2f}–{max(ratios):.2f} |")


if __name__ == "__main__":
    main()
