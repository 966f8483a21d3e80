"""Where things are, the inputs, the rounds and the targets of the benchmark."""

from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
PEERS = BENCH / "peers"
OUT = BENCH / "out"
README = BENCH / "README.md"
BUILD = OUT / "build"

PORTABLE_TARGET = "fibonacci_words"  # the program with the portable 64-bit word kernel forced
# The last commit before the vector kernels and the sized writes: the program
# that the portable kernel must be no slower than, built from git.
BEFORE_VECTORS = "aae57a3"

EVERYDAY = 47  # the input people type; the 32-bit program is exact up to here
CHECK_INPUT = 3000  # terms of hundreds of digits, and still quick for bc
ENDLESS = 2147483647  # the largest input: runs for days, so memory must not grow with it
# The program's output for 100000, to catch a build that writes something else.
LARGE_SIZE = 1_045_042_877
LARGE_SHA256_PREFIX = "e7706769c2e9"
DD_BLOCK_SIZES = ("4K", "8K", "16K", "32K", "64K", "128K", "256K", "512K", "1M")
PLOT_LIMIT_SECONDS = 10.0  # a slow peer's line stops before a point expected to take longer
SHUFFLE_SEED = 47  # the same orders on every run, so that two runs differ only by the machine
# A comparison during which other processes kept more CPUs than this busy, on
# average, is marked as taken under load.
QUIET_CPUS = 0.25
HYPERFINE_RUNS = 11  # rounds of each large case timed again by hyperfine (bench/crosscheck.py)
AGREEMENT = 0.05  # how far the benchmark's ratio and hyperfine's may differ, quiet
FREE_DISK_NEEDED = 3 * 1024**3  # the 1.05 GB output, one 1.05 GB new file, and slack

# Targets: medians of per-round ratios, program time / other time.
TARGET_FLOOR = 1.40  # at EVERYDAY terms, against the static C floor
TARGET_GMP_INPUTS = (10, 200, 1000)  # start-up inputs where the program must beat GMP dynamic
TARGET_GMP_STARTUP = 1.00  # strictly below
TARGET_NULL = 0.80
TARGET_PIPE = 1.00
TARGET_FILE = 1.00
TARGET_GMP_FASTER = 80  # at the large input: GMP time / program time, at least
TARGET_MEMORY_EVERYDAY_KIB = 2048
TARGET_MEMORY_LARGE_KIB = 2560
TARGET_MEMORY_ENDLESS_KIB = 3072

EXACT_PEERS = ("GMP", "bc", "Python")  # exact at every input and run there; GMP is the dynamic one


@dataclass(frozen=True)
class Settings:
    large: int
    python_input: int  # Python turns a term into decimal in quadratic time
    startup_inputs: tuple  # side by side with the floor and every peer, many rounds
    more_plot_inputs: tuple  # the picture's other points, below the large input
    null_rounds: int
    pipe_rounds: int
    file_rounds: int
    slow_rounds: int  # GMP and bc take over ten seconds each at 100000
    python_rounds: int
    startup_rounds: int  # runs of about a millisecond need hundreds of rounds to settle
    startup_warmups: int
    startup_python_rounds: int  # Python starts in tens of ms: fewer rounds
    plot_rounds: tuple  # fewest and most rounds at the picture's other points
    plot_seconds: float  # about this long for each of those points, within those bounds
    endless_seconds: int
    results: Path
    picture: Path
    readme_results: bool  # whether bench/README.md's results are refreshed

    @property
    def plot_inputs(self):
        return tuple(sorted({*self.startup_inputs, *self.more_plot_inputs, self.large}))


FULL = Settings(
    large=100_000, python_input=20_000,
    startup_inputs=(1, 10, 47, 200, 1000, 5000),
    more_plot_inputs=(2000, 10_000, 20_000, 50_000),
    null_rounds=21, pipe_rounds=9, file_rounds=9, slow_rounds=3, python_rounds=5,
    startup_rounds=301, startup_warmups=3, startup_python_rounds=21,
    plot_rounds=(3, 21), plot_seconds=5.0, endless_seconds=3,
    results=OUT / "results.md", picture=BENCH / "time-vs-input.png", readme_results=True)

# Keeps the committed picture and the last full results out of a smoke test.
QUICK = Settings(
    large=5000, python_input=2000,
    startup_inputs=(1, 10, 47, 200, 1000),
    more_plot_inputs=(2000,),
    null_rounds=3, pipe_rounds=3, file_rounds=3, slow_rounds=3, python_rounds=3,
    startup_rounds=21, startup_warmups=1, startup_python_rounds=5,
    plot_rounds=(2, 5), plot_seconds=1.0, endless_seconds=1,
    results=OUT / "results-quick.md", picture=OUT / "time-vs-input-quick.png",
    readme_results=False)
