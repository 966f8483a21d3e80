"""Time against input, log-log, drawn with gnuplot."""

import statistics
import subprocess

from builds import BenchError, run

LINES = (  # label, legend, gnuplot style
    ("fibonacci", "fibonacci", "lw 3 lc rgb '#1f5fbf' pt 7"),
    ("GMP", "GMP, dynamic (mpz\\_add, mpz\\_out\\_str)", "lw 2 lc rgb '#2a9d3a' pt 5"),
    ("bc", "bc", "lw 2 lc rgb '#e07b00' pt 9"),
    ("Python", "Python big integers", "lw 2 lc rgb '#8e44ad' pt 11"),
    ("cat", "copying the same bytes (cat)", "lw 2 lc rgb '#808080' dt 2 pt 6"),
    ("floor", "static C floor: prompts, reads a line with read(2), answers",
     "lw 2 lc rgb '#000000' dt 3 pt -1"),
    ("iostream floor", "iostream floor: a static-pie C++ program, prompt, std::cin >> n, answer",
     "lw 2 lc rgb '#b03030' dt 4 pt -1"),
)
FLAT = ("floor", "iostream floor")  # compute nothing: one time for every input


def series(settings, m):
    """Median seconds per input for each line. The floors compute nothing, so
    their lines are flat: the median of all their runs."""
    points = {label: {} for label, _, _ in LINES}
    flat = {label: [t for c in m.comparisons if label in c.times for t in c.times[label]]
            for label in FLAT}
    for n in settings.plot_inputs:
        for label in points:
            if label in FLAT:
                if flat[label]:
                    points[label][n] = statistics.median(flat[label])
            elif (time := m.median(n, label)) is not None:
                points[label][n] = time
    return points


def png_terminal():
    """pngcairo draws smoother text; plain png is the fallback."""
    for terminal in ("pngcairo", "png"):
        probe = subprocess.run(["gnuplot", "-e", f"set terminal {terminal}"],
                               capture_output=True, text=True)
        if probe.returncode == 0 and not probe.stderr.strip():
            return terminal
    raise BenchError("gnuplot has neither the pngcairo nor the png terminal")


def draw(settings, m, work):
    points = series(settings, m)
    inputs = settings.plot_inputs
    data = work / "time-vs-input.dat"
    rows = [" ".join([str(n)] + [f"{points[label][n]:.6g}" if n in points[label] else "?"
                                 for label, _, _ in LINES]) for n in inputs]
    data.write_text("\n".join(rows) + "\n")
    decades = ", ".join(f'"{text}" {value}' for text, value in (
        ("0.1 ms", 1e-4), ("1 ms", 1e-3), ("10 ms", 1e-2), ("100 ms", 0.1), ("1 s", 1),
        ("10 s", 10), ("100 s", 100), ("1000 s", 1000)))
    plots = ", ".join(f"'{data}' using 1:{column} with linespoints {style} title '{legend}'"
                      for column, (_, legend, style) in enumerate(LINES, start=2))
    script = f"""
set terminal {png_terminal()} size 900,560 font "sans,11"
set output '{settings.picture}'
set title "Time to write the first n terms into /dev/null" font "sans,13"
set xlabel "n (terms)"
set ylabel "time (median of runs)"
set logscale xy
set xtics 10
set format x "%.0f"
set mxtics 10
set ytics ({decades})
set grid xtics ytics mxtics lt 1 lc rgb '#d0d0d0', lt 1 lc rgb '#eeeeee'
set xrange [{inputs[0] / 1.5}:{inputs[-1] * 1.5}]
set key top left Left reverse box opaque
set datafile missing "?"
plot {plots}
"""
    run("gnuplot", input=script)
