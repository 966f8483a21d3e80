#!/usr/bin/env python3
"""Cycles per digit of each addition kernel on processors nobody here has, from
LLVM's machine-code analyser: a simulation, not a measurement.

    python3 bench/simulate.py            # prints the table (Markdown)

It configures the project for x86-64, AArch64 and s390x (Debian's cross g++),
compiles src/kernels.cpp to assembly with the very command the build uses,
finds each kernel's main loop in it, and runs `llvm-mca` on every path round
that loop on the scheduling models of named cores. A kernel whose loop has one
path has one figure; the 16-byte vector kernel's fast path (no word of all
nines) and carry path (carries worked out across lanes) are shown apart.
The s390x build targets z196 but compiles the vector kernel alone for z13.
Standard library only; needs cmake, g++ and its cross compilers, and
llvm-mca (Debian's llvm).
"""

import argparse
import json
import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "bench" / "out" / "simulate"
ITERATIONS = 1000

# Digits each kernel's main loop adds per pass (src/kernels.cpp), and the
# functions that may hold the loop, the first the compiler kept: the words
# kernel's is the one the vector kernels finish with, where not inlined.
KERNELS = {
    "plain": (1, "addPlain"),
    "words": (8, "addWordsWithCarry", "addWords"),
    "vector16": (32, "addVector16"),
    "avx2": (32, "addAvx2"),
    "avx512bw": (64, "addAvx512Bw"),
    "avx512vbmi": (64, "addAvx512Vbmi"),
}

# Each build: its toolchain file (none: this machine's), LLVM's triple, and the cores simulated with the kernels each
# runs (on x86-64, by its instruction sets; the program's own pick is
# src/kernels.cpp's, which the table is read against).
SCALAR = ("plain", "words")
VECTOR16 = SCALAR + ("vector16",)
X86_AVX2 = VECTOR16 + ("avx2",)
BUILDS = {
    "x86-64": (None, "x86_64-linux-gnu", [
        ("nehalem", "Nehalem, SSSE3", VECTOR16),
        ("westmere", "Westmere, SSSE3", VECTOR16),
        ("sandybridge", "Sandy Bridge, AVX", VECTOR16),
        ("ivybridge", "Ivy Bridge, AVX", VECTOR16),
        ("haswell", "Haswell, AVX2", X86_AVX2),
        ("skylake", "Skylake, AVX2", X86_AVX2),
        ("skylake-avx512", "Skylake-SP, AVX-512 F and BW", X86_AVX2 + ("avx512bw",)),
        ("cascadelake", "Cascade Lake, AVX-512 F and BW", X86_AVX2 + ("avx512bw",)),
        ("icelake-server", "Ice Lake server, AVX-512 VBMI", X86_AVX2 + ("avx512bw", "avx512vbmi")),
        ("znver1", "Zen 1, AVX2", X86_AVX2),
        ("znver2", "Zen 2, AVX2", X86_AVX2),
        ("znver3", "Zen 3, AVX2", X86_AVX2),
        ("btver2", "Jaguar, AVX", VECTOR16),
        ("bonnell", "Bonnell (Atom), SSSE3", VECTOR16),
        ("silvermont", "Silvermont, SSSE3", VECTOR16),
        ("goldmont", "Goldmont, SSSE3", VECTOR16),
        ("tremont", "Tremont, SSSE3", VECTOR16),
    ]),
    "AArch64": ("aarch64-linux-gnu", "aarch64-linux-gnu", [
        ("cortex-a53", "Cortex-A53", VECTOR16),
        ("cortex-a55", "Cortex-A55", VECTOR16),
        ("cortex-a57", "Cortex-A57", VECTOR16),
        ("cortex-a72", "Cortex-A72", VECTOR16),
        ("neoverse-n1", "Neoverse N1", VECTOR16),
        ("apple-m1", "Apple M1", VECTOR16),
    ]),
    "s390x": ("s390x-linux-gnu", "s390x-linux-gnu", [
        ("zEC12", "zEC12, no vector registers", SCALAR),
        ("z13", "z13", VECTOR16),
        ("z14", "z14", VECTOR16),
        ("z15", "z15", VECTOR16),
    ]),
}


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, capture_output=True, **kwargs).stdout


def assembly(build, toolchain):
    """src/kernels.cpp compiled to assembly by the build's own command."""
    directory = OUT / re.sub(r"\W+", "-", build)
    configure = ["cmake", "-S", str(ROOT), "-B", str(directory), "-DCMAKE_BUILD_TYPE=Release",
                 "-DBUILD_TESTING=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]
    if toolchain:
        configure.append(f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/toolchains/{toolchain}.cmake")
    run(configure)
    for entry in json.loads((directory / "compile_commands.json").read_text()):
        if entry["file"].endswith("src/kernels.cpp"):
            words = shlex.split(entry["command"])
            at = words.index("-o")
            del words[at:at + 2]
            words.remove("-c")
            output = directory / "kernels.s"
            run(words + ["-S", "-o", str(output)], cwd=entry["directory"])
            return output.read_text()
    sys.exit(f"{build}: no compile command for src/kernels.cpp")


def functions(text, comment):
    """Each function's instructions and labels, in order, by mangled name."""
    bodies = {}
    current = None
    for line in text.splitlines():
        line = line.split(comment)[0].rstrip()
        if not line.strip():
            continue
        label = re.fullmatch(r"([\w.$]+):", line.strip())
        if label and not line[0].isspace() and not label[1].startswith(".L"):
            current = bodies.setdefault(label[1], [])
        elif current is not None and label:
            current.append(("label", label[1]))
        elif current is not None and not line.strip().startswith("."):
            current.append(("insn", line.strip()))
    return bodies


UNCONDITIONAL = {"jmp", "b", "j", "jg"}
RETURNS = {"ret", "retq", "br"}


def blocks(body):
    """The function's basic blocks: (labels, instructions, successors)."""
    labels = {name for kind, name in body if kind == "label"}
    result = []
    current = None
    for kind, text in body:
        if kind == "label":
            if current is None or current[1]:
                current = [[], [], None]
                result.append(current)
            current[0].append(text)
            continue
        if current is None:
            current = [[], [], None]
            result.append(current)
        current[1].append(text)
        mnemonic = text.split()[0]
        target = text.replace(",", " ").split()[-1]
        if target in labels or mnemonic in RETURNS or mnemonic in UNCONDITIONAL:
            current[2] = (mnemonic, target if target in labels else None)
            current = None
    index = {name: k for k, block in enumerate(result) for name in block[0]}
    graph = []
    for k, (_, insns, end) in enumerate(result):
        successors = []
        if end is not None and end[1] is not None:
            successors.append(index[end[1]])
        falls = end is None or (end[0] not in UNCONDITIONAL and end[0] not in RETURNS)
        if falls and k + 1 < len(result):
            successors.append(k + 1)
        graph.append((insns, successors))
    return graph


def loop_paths(graph):
    """Every path once round the largest loop of the function, each a list of
    instructions, fewest first."""
    count = len(graph)
    dominators = [set(range(count)) for _ in range(count)]
    dominators[0] = {0}
    predecessors = [[p for p in range(count) if k in graph[p][1]] for k in range(count)]
    changed = True
    while changed:
        changed = False
        for k in range(1, count):
            new = {k} | set.intersection(*(dominators[p] for p in predecessors[k])) \
                if predecessors[k] else {k}
            if new != dominators[k]:
                dominators[k], changed = new, True
    loops = {}
    for source in range(count):
        for header in graph[source][1]:
            if header in dominators[source]:
                body, work = {header}, [source]
                while work:
                    node = work.pop()
                    if node not in body:
                        body.add(node)
                        work.extend(predecessors[node])
                loops.setdefault(header, set()).update(body)
    header, body = max(loops.items(), key=lambda item: sum(len(graph[k][0]) for k in item[1]))
    paths = []

    def walk(node, path):
        for successor in graph[node][1]:
            if successor == header:
                paths.append([insn for k in path for insn in graph[k][0]])
            elif successor in body and successor not in path:
                walk(successor, path + [successor])

    walk(header, [header])
    return sorted(paths, key=len)


def cycles_per_pass(triple, cpu, instructions):
    report = run(["llvm-mca", f"-mtriple={triple}", f"-mcpu={cpu}", f"-iterations={ITERATIONS}"],
                 input="\n".join(instructions) + "\n")
    return int(re.search(r"Total Cycles:\s+(\d+)", report)[1]) / ITERATIONS


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.parse_args()
    print("Cycles per digit from `llvm-mca` (LLVM "
          + re.search(r"version (\S+)", run(["llvm-mca", "--version"]))[1]
          + f", {ITERATIONS} iterations) on each core's scheduling model: a simulation.\n"
          "vector16 shows its fast path / its carry path.\n")
    print("| build | core | " + " | ".join(KERNELS) + " | fastest it runs |")
    print("|---|---|" + "---|" * (len(KERNELS) + 1))
    for build, (toolchain, triple, cores) in BUILDS.items():
        bodies = functions(assembly(build, toolchain),
                           "//" if triple.startswith("aarch64") else "#")
        loops = {}
        for kernel, (digits, *holders) in KERNELS.items():
            names = [name for holder in holders for name in bodies
                     if f"{len(holder)}{holder}E" in name]
            if names:
                loops[kernel] = (digits, loop_paths(blocks(bodies[names[0]])))
        for cpu, what, runs in cores:
            cells, best = [], None
            for kernel in KERNELS:
                if kernel not in loops or kernel not in runs:
                    cells.append("")
                    continue
                digits, paths = loops[kernel]
                figures = [cycles_per_pass(triple, cpu, path) / digits for path in paths]
                cells.append(" / ".join(f"{figure:.2f}" for figure in (figures[0], figures[-1])[
                    :len(paths)]))
                if best is None or figures[0] < best[1]:
                    best = (kernel, figures[0])
            print(f"| {build} | {what} (`{cpu}`) | " + " | ".join(cells) + f" | {best[0]} |")


if __name__ == "__main__":
    main()
