"""The results as Markdown tables, each ratio beside its target."""

import os
import platform
import re
import statistics
import sys
from dataclasses import dataclass

from builds import linking, run
from measure import executable
from settings import (AGREEMENT, BEFORE_VECTORS, BUILD, DD_BLOCK_SIZES, ENDLESS, EVERYDAY,
                      EXACT_PEERS, PLOT_LIMIT_SECONDS, PORTABLE_TARGET, QUIET_CPUS, README,
                      TARGET_FILE, TARGET_FLOOR, TARGET_GMP_FASTER, TARGET_GMP_INPUTS,
                      TARGET_GMP_STARTUP, TARGET_MEMORY_ENDLESS_KIB, TARGET_MEMORY_EVERYDAY_KIB,
                      TARGET_MEMORY_LARGE_KIB, TARGET_NULL, TARGET_PIPE)

VERDICT = {True: "met", False: "**missed**", None: "—"}


def seconds(value):
    if value >= 10:
        return f"{value:.1f} s"
    if value >= 1:
        return f"{value:.2f} s"
    if value >= 0.01:
        return f"{value * 1000:.0f} ms"
    return f"{value * 1000:.2f} ms"


def ratio_text(value):
    """Two significant digits: 0.87, 1.4, 0.0071; whole numbers from 10 on."""
    if value >= 10:
        return f"{value:.0f}"
    if value >= 0.1:
        return f"{value:.2f}"
    return f"{value:#.2g}"


def mib(kib):
    return f"{kib} KiB ({kib / 1024:.2f} MiB)"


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
    under_load: bool = False

    @property
    def result(self):
        return VERDICT[self.met] + (", under load" if self.under_load else "")


def at_most_row(case, comparison, ours, theirs, theirs_text, limit, target_text=None,
                strictly=False):
    """A row whose target is program time / other time of at most `limit`
    (below it, `strictly`); with no limit, a row that only reports."""
    ratios = comparison.ratios(ours, theirs)
    ratio = statistics.median(ratios)
    return Row(case, f"{comparison.n}", seconds(comparison.median(ours)),
               f"{theirs_text}: {seconds(comparison.median(theirs))}",
               f"{ratio_text(ratio)}×", f"{ratio_text(min(ratios))}–{ratio_text(max(ratios))}",
               target_text or f"≤ {limit:.2f}×",
               None if limit is None else ratio < limit if strictly else ratio <= limit,
               comparison.under_load)


def faster_row(case, comparison, ours, theirs, theirs_text, least=None):
    """A row whose target is other time / program time of at least `least`."""
    ratios = comparison.ratios(theirs, ours)
    ratio = statistics.median(ratios)
    return Row(case, f"{comparison.n}", seconds(comparison.median(ours)),
               f"{theirs_text}: {seconds(comparison.median(theirs))}",
               f"{ratio_text(ratio)}× faster",
               f"{ratio_text(min(ratios))}–{ratio_text(max(ratios))}",
               f"≥ {least}× faster" if least else "reported",
               ratio >= least if least else None, comparison.under_load)


def best_block(pipe):
    """The dd block size with the lowest median time in this run."""
    return min(DD_BLOCK_SIZES, key=lambda b: pipe.median(f"dd bs={b}"))


def peer_ratio(m, n, peer):
    """The median over rounds of program time / peer time at n, from the
    comparison with the most rounds that ran both; None where none did."""
    comparison = m.best(n, "fibonacci", peer)
    if comparison is None:
        return None
    return statistics.median(comparison.ratios("fibonacci", peer))


def exact_peer_verdicts(settings, m):
    """Per input of the picture: whether the program beat every exact peer
    that ran there, and the closest of them as (ratio, peer)."""
    verdicts = {}
    for n in settings.plot_inputs:
        ratios = [(r, peer) for peer in EXACT_PEERS
                  if (r := peer_ratio(m, n, peer)) is not None]
        verdicts[n] = (all(r < 1 for r, _ in ratios), max(ratios, default=None))
    return verdicts


def target_rows(settings, m):
    n = settings.large
    mem = m.memory
    rows = []

    everyday = m.named(f"start-up at {EVERYDAY}")
    rows.append(at_most_row("Start-up: everyday input, into `/dev/null`", everyday,
                            "fibonacci", "floor", "the static C floor (static)", TARGET_FLOOR))
    rows.append(at_most_row("Start-up: everyday input, into `/dev/null`", everyday,
                            "fibonacci", "iostream floor",
                            "the iostream floor (static-pie, linked as the program)", None,
                            "reported"))
    rows.append(at_most_row("Start-up: everyday input, into `/dev/null`", everyday,
                            "fibonacci", "32-bit", "the 32-bit program (dynamic)", None,
                            "reported"))
    for k in TARGET_GMP_INPUTS:
        if k in settings.startup_inputs:
            rows.append(at_most_row("Start-up: GMP, into `/dev/null`",
                                    m.named(f"start-up at {k}"), "fibonacci", "GMP",
                                    "GMP dynamic, as its users build it",
                                    TARGET_GMP_STARTUP, "< 1.00×", strictly=True))
    for k in TARGET_GMP_INPUTS:
        if k in settings.startup_inputs:
            rows.append(at_most_row("Start-up: GMP, into `/dev/null`",
                                    m.named(f"start-up at {k}"), "fibonacci", "GMP static",
                                    "GMP linked `-static`", None, "reported"))

    verdicts = exact_peer_verdicts(settings, m)
    missed = [k for k, (ok, _) in verdicts.items() if not ok]
    closest = max((v[1] + (k,) for k, v in verdicts.items() if v[1]), default=None)
    inputs = settings.plot_inputs
    rows.append(Row(
        "Faster than every exact peer (GMP dynamic, `bc`, Python), at each input of the picture",
        f"{inputs[0]}–{inputs[-1]}", "see the table per input", "GMP, `bc`, Python",
        f"closest: {closest[1]} at {closest[2]}, {ratio_text(closest[0])}×" if closest else "—",
        "—", "< 1.00× at each",
        not missed))
    if missed:
        rows[-1].spread = "missed at " + ", ".join(map(str, missed))

    null = m.named("into /dev/null")
    size = m.size
    amount = f"{size / 1e9:.2f} GB" if size >= 1e8 else f"{size / 1e6:.1f} MB"
    rows.append(at_most_row("Into `/dev/null`", null, "fibonacci", "cat",
                            f"`cat` of the same {amount}", TARGET_NULL))
    pipe = m.named("into a pipe")
    best = best_block(pipe)
    rows.append(at_most_row("Into a pipe (`\\| wc -c`)", pipe, "fibonacci", f"dd bs={best}",
                            f"best `dd` of the same bytes, `bs={best}`", TARGET_PIPE))
    rows.append(at_most_row("Into a new file", m.named("into a new file"), "fibonacci", "dd",
                            "`dd bs=1M` of the same bytes", TARGET_FILE))
    if "before" in null.times:
        rows.append(at_most_row("Portable kernel forced, into `/dev/null`", null,
                                PORTABLE_TARGET, "before",
                                f"the program before the vector kernels ({BEFORE_VECTORS})",
                                1.0, "no slower: ≤ 1.00×"))
    slow = m.named("GMP and bc")
    rows.append(faster_row("GMP (`mpz_add`, `mpz_out_str`), into `/dev/null`", slow,
                           "fibonacci", "GMP", "GMP dynamic", TARGET_GMP_FASTER))
    rows.append(faster_row("`bc`, into `/dev/null`", slow, "fibonacci", "bc", "bc"))
    rows.append(faster_row("Python big integers, into `/dev/null`",
                           m.named(f"Python at {settings.python_input}"), "fibonacci",
                           "Python", "Python"))

    rows.append(Row("Peak memory", f"{EVERYDAY}", mib(mem["fibonacci everyday"]),
                    f"32-bit program: {mem['32-bit everyday']} KiB; "
                    f"static C floor: {mem['floor everyday']} KiB; "
                    f"iostream floor: {mem['iostream floor everyday']} KiB",
                    "—", "—", f"≤ {TARGET_MEMORY_EVERYDAY_KIB // 1024} MiB",
                    mem["fibonacci everyday"] <= TARGET_MEMORY_EVERYDAY_KIB))
    rows.append(Row("Peak memory", f"{n}", mib(mem["fibonacci large"]),
                    f"32-bit program: {mem['32-bit large']} KiB", "—", "—",
                    f"≤ {TARGET_MEMORY_LARGE_KIB / 1024:g} MiB",
                    mem["fibonacci large"] <= TARGET_MEMORY_LARGE_KIB))
    rows.append(Row(f"Peak memory, first {settings.endless_seconds} s", f"{ENDLESS}",
                    mib(mem["fibonacci endless"]), "—", "—", "—",
                    f"≤ {TARGET_MEMORY_ENDLESS_KIB // 1024} MiB",
                    mem["fibonacci endless"] <= TARGET_MEMORY_ENDLESS_KIB))
    return rows


def per_input_table(settings, m):
    """Every input of the picture: the program's time, and program / other
    for the floor and each peer, with the other's time."""
    others = ("floor", "iostream floor", "32-bit", "GMP", "GMP static", "bc", "Python", "cat")
    lines = ["| Input | Rounds | fibonacci | ÷ static C floor | ÷ iostream floor "
             "| ÷ 32-bit program | ÷ GMP dynamic | ÷ GMP static | ÷ `bc` "
             "| ÷ Python | ÷ `cat` of its output | Faster than GMP dynamic, `bc`, Python |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    verdicts = exact_peer_verdicts(settings, m)
    for n in settings.plot_inputs:
        cells = []
        for other in others:
            comparison = m.best(n, "fibonacci", other)
            if comparison is None:
                stopped = m.stopped.get(other)
                cells.append(f"over {PLOT_LIMIT_SECONDS:.0f} s, not run"
                             if stopped is not None and n >= stopped else "—")
                continue
            ratio = statistics.median(comparison.ratios("fibonacci", other))
            cells.append(f"{ratio_text(ratio)}× ({seconds(comparison.median(other))})")
        ours = m.best(n, "fibonacci")
        rounds = "/".join(str(r) for r in sorted(
            {c.rounds for c in m.comparisons if c.n == n and c.sink == "null"}, reverse=True))
        lines.append(f"| {n} | {rounds} | {seconds(ours.median('fibonacci'))} | "
                     + " | ".join(cells) + f" | {VERDICT[verdicts[n][0]]} |")
    return lines


def programs_table(programs):
    """What each row's program is, how it was built and how it is linked, the
    linking read from the file itself."""
    what = [
        ("fibonacci", "the program", programs.fibonacci,
         "`cmake -B bench/out/build -DCMAKE_BUILD_TYPE=Release` with the root "
         "`CMakeLists.txt`, as a user builds it"),
        (PORTABLE_TARGET, "the program with the portable 64-bit word kernel forced",
         programs.portable, "the same build's test target"),
        ("before", f"the program before the vector kernels ({BEFORE_VECTORS})",
         programs.before, "`git archive`, then built as the program"),
        ("static C floor", "computes nothing: writes the prompt, reads one line with "
         "`read(2)`, writes a short answer", programs.floor, None),
        ("iostream floor", "computes nothing: writes the prompt with `std::cout`, reads "
         "`std::cin >> n`, answers with `std::endl`; linked with the options "
         "`cmake/static_link.cmake` gives the program", programs.iostream_floor, None),
        ("32-bit program", "the naive C++ program with 32-bit terms (exact up to 47)",
         programs.int32, None),
        ("GMP dynamic", "GMP's `mpz_add` and `mpz_out_str`, linked as its users build it",
         programs.gmp, None),
        ("GMP static", "the same source, linked `-static`", programs.gmp_static, None),
        ("`bc`", "`bc -q bench/peers/fib.bc`, `BC_LINE_LENGTH=0`", executable("bc"),
         "Debian's"),
        ("Python", "`bench/peers/fib.py`", sys.executable, "Debian's"),
        ("`cat`", "copies the program's output from a file", executable("cat"), "Debian's"),
    ]
    keys = {"static C floor": "floor", "iostream floor": "iostream floor",
            "32-bit program": "32-bit", "GMP dynamic": "GMP", "GMP static": "GMP static"}
    lines = ["| Row | What it is | Built with | Linking (from the file) |", "|---|---|---|---|"]
    for row, text, path, built in what:
        if path is None:
            continue
        built = built or f"`{programs.built[keys[row]]}`"
        lines.append(f"| {row} | {text} | {built} | {linking(path)} |")
    return lines


def machine(programs):
    cpu = "unknown CPU"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    compiler = "c++"
    cache = (BUILD / "CMakeCache.txt").read_text()
    if found := re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", cache, re.MULTILINE):
        compiler = found.group(1)
    version = run(compiler, "--version").splitlines()[0]
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    return (f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}, {version}; "
            f"fibonacci {linking(programs.fibonacci)}; load average at the end {load}")


def report(settings, m, programs, duration):
    s = settings
    rows = target_rows(settings, m)

    def table(shown):
        return ["| Case | Input | fibonacci | Compared with | Ratio (median of rounds) "
                "| Range of ratios | Target | Result |",
                "|---|---|---|---|---|---|---|---|"] + [
            f"| {r.case} | {r.n} | {r.ours} | {r.theirs} | {r.ratio} | {r.spread} "
            f"| {r.target} | {r.result} |" for r in shown]

    after = ["", "The same commands timed by hyperfine (in rounds of one run of each, "
             "on the same CPUs, through the shell, `wc` started by `taskset`, the file "
             "removed and `sync` run before each run, untimed), beside the "
             "benchmark's own runs of the two in the same rounds:", "",
             "| Case | hyperfine: fibonacci | the other | Ratio, median of rounds "
             "| The benchmark's, same rounds | Apart | Other processes (CPUs) |",
             "|---|---|---|---|---|---|---|"]
    after += [f"| {c.case} | {seconds(c.ours)} | {seconds(c.theirs)} | {c.ratio:.3f}× "
              f"| {c.bench_ratio:.3f}× | {abs(c.bench_ratio / c.ratio - 1):.1%}"
              f"{'' if c.agrees else f' (over {AGREEMENT:.0%})'} | {c.others_cpus:.2f} |"
              for c in m.crosschecks]
    loaded = [c for c in m.comparisons if c.under_load]
    after += ["", (f"**{len(loaded)} of {len(m.comparisons)} comparisons ran under load** "
                   f"(other processes' user time above {QUIET_CPUS} CPUs on average); their "
                   "rows say so." if loaded else
                   f"Every comparison ran quiet: other processes' user time stayed at or "
                   f"below {QUIET_CPUS} CPUs on average."),
              "", f"Machine: {machine(programs)}. Python {platform.python_version()}. "
              f"Whole run: {duration / 60:.1f} min."]
    # bench/README.md has the rows with a target; results.md has every row.
    summary = table([r for r in rows if r.met is not None]) + after
    lines = table(rows) + after
    lines += ["", "Other processes' user time during each comparison, CPUs: " + "; ".join(
        f"{c.name} {c.others_cpus:.2f}" for c in m.comparisons) + "."]
    lines += ["", "Per input, into `/dev/null`: program time ÷ the other's time, median of "
              "per-round ratios, and the other's median time in brackets. Below 1 the "
              "program is faster. The 32-bit program is exact up to input 47 only; the "
              "floors compute nothing. The floors and GMP static run in the start-up "
              "comparisons only.", ""]
    lines += per_input_table(settings, m)
    lines += ["", "The programs of the rows:", ""]
    lines += programs_table(programs)
    pipe = m.named("into a pipe")
    blocks = ", ".join(f"{b} {seconds(pipe.median(f'dd bs={b}'))}" for b in DD_BLOCK_SIZES)
    lines += [
        "",
        "Each comparison ran side by side: warm-up runs of each command, then rounds "
        "in which each command ran once, in a shuffled order. Times are medians of the "
        "rounds; a ratio is the median over rounds of the ratio within one round "
        "(program / other; for \"faster\", other / program). A single process ran "
        "pinned to the last CPU, a pipe's writer too and its reader to the CPU below. "
        "Each run was timed "
        "from posix_spawn to wait4, standard input from a file, standard output "
        "opened beforehand. "
        f"Rounds: {s.startup_rounds} at each start-up input "
        f"({', '.join(map(str, s.startup_inputs))}) after {s.startup_warmups} warm-up "
        f"run{'s' if s.startup_warmups > 1 else ''} of each command (1 elsewhere), "
        f"{s.startup_python_rounds} there with Python; {s.null_rounds} into `/dev/null`, "
        f"{s.pipe_rounds} into a pipe, {s.file_rounds} into a new file, "
        f"{s.python_rounds} with Python at {s.python_input}, {s.slow_rounds} with GMP and "
        f"`bc` (no warm-up), and at the picture's other inputs {s.plot_rounds[0]} to "
        f"{s.plot_rounds[1]}, as many as take about {s.plot_seconds:.0f} s (a warm-up where "
        f"a round takes under 1 s).",
        "",
        f"`dd` into the pipe, median by block size: {blocks}; best: {best_block(pipe)}.",
        "",
        f"The portable kernel (the program with the 64-bit word kernel forced, as on a "
        f"processor without AVX2) is compared with the program built from commit "
        f"{BEFORE_VECTORS}, the last before the vector kernels and the sized writes"
        + ("." if programs.before else ": not built here (a shallow clone or no git)."),
        "",
        f"Peak memory from GNU time (`%M`); the {ENDLESS} run was stopped by SIGINT after "
        f"{s.endless_seconds} s.",
    ]
    text = "\n".join(lines) + "\n"
    settings.results.write_text(text)
    print(text)
    if settings.readme_results:
        refresh_readme(summary)


def refresh_readme(summary):
    """Puts the summary between the results markers of bench/README.md."""
    begin, end = "<!-- results: begin -->\n", "<!-- results: end -->"
    text = README.read_text()
    head, rest = text.split(begin, 1)
    README.write_text(head + begin + "\n".join(summary) + "\n" + end + rest.split(end, 1)[1])
