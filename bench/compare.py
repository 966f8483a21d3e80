"""Two builds of the program side by side, into /dev/null, the way the full
run measures: warm-ups, rounds in a shuffled order, each run pinned to one CPU,
the ratio the median of the per-round ratios. For trying a change to the
program (a constant, a kernel) against what it was:

    python3 bench/compare.py BEFORE AFTER [--inputs 1000 5000 ...] [--rounds N]

More builds may follow AFTER, each compared with BEFORE in the same rounds,
and --pipe sends the output through a pipe into `cat` instead (both
processes then keep every CPU):

    python3 bench/compare.py BEFORE AFTER OTHER... --pipe --inputs 100000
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
    parser.add_argument("after", type=Path, nargs="+")
    parser.add_argument("--inputs", type=int, nargs="+", default=[47, 1000, 5000, 10000, 20000])
    parser.add_argument("--rounds", type=int, default=151)
    parser.add_argument("--pipe", action="store_true", help="into a pipe read by cat")
    args = parser.parse_args()
    shuffler = random.Random(1)  # a fixed seed, so two runs differ only by the machine
    builds = [("before", args.before)]
    if len(args.after) == 1:
        builds.append(("after", args.after[0]))
    else:
        builds += [(path.name, path) for path in args.after]
    labels = [label for label, _ in builds]
    print("| Input | " + " | ".join(labels) + " | "
          + " | ".join(f"{label} ÷ before | range" for label in labels[1:]) + " |")
    print("|---" * (1 + len(labels) + 2 * (len(labels) - 1)) + "|")
    with tempfile.TemporaryDirectory() as directory:
        for n in args.inputs:
            given = Path(directory) / f"{n}.txt"
            given.write_text(f"{n}\n")
            commands = [Command(label, (path.resolve(),), stdin=given, into_cat=args.pipe)
                        for label, path in builds]
            runs = side_by_side(f"input {n}", n, commands, args.rounds, shuffler, warmups=3)
            cells = [f"{runs.median(label) * 1e3:.2f} ms" for label in labels]
            for label in labels[1:]:
                ratios = runs.ratios(label, "before")
                cells.append(f"{statistics.median(ratios):.2f}×")
                cells.append(f"{min(ratios):.2f}–{max(ratios):.2f}")
            print(f"| {n} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
