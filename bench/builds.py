"""What the benchmark runs: the program built the default way, the same
program with the portable kernel forced, the program as it was before the
vector kernels, and the peers in bench/peers."""

import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

from settings import BEFORE_VECTORS, BUILD, OUT, PEERS, PORTABLE_TARGET, ROOT


class BenchError(Exception):
    """Something broke: a build, a peer's output, a command's exit status."""


def log(message):
    print(message, file=sys.stderr, flush=True)


def run(*args, **kwargs):
    """Runs a setup step, showing its output only when it fails."""
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)
    if done.returncode != 0:
        raise BenchError(f"`{' '.join(map(str, args))}` failed:\n{done.stdout}")
    return done.stdout


def has_gmp_header():
    probe = subprocess.run(["cc", "-E", "-x", "c", "-"], input="#include <gmp.h>\n",
                           capture_output=True, text=True)
    return probe.returncode == 0


def install_missing():
    """bc, GMP, GNU time and gnuplot from Debian's packages, where missing."""
    wanted = [package for package, present in (
        ("bc", shutil.which("bc")),
        ("libgmp-dev", has_gmp_header()),
        ("time", Path("/usr/bin/time").exists()),
        ("gnuplot-nox", shutil.which("gnuplot")),
    ) if not present]
    if not wanted:
        return
    if os.geteuid() != 0:
        raise BenchError(f"missing packages: {' '.join(wanted)}; "
                         f"install them with apt-get install {' '.join(wanted)}")
    log(f"installing {' '.join(wanted)}")
    run("apt-get", "update", "-qq")
    run("apt-get", "install", "-y", "-qq", *wanted,
        env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


@dataclass(frozen=True)
class Programs:
    fibonacci: Path
    portable: Path  # the program with the portable 64-bit word kernel forced
    before: Path  # the program before the vector kernels; None where it cannot be built
    gmp: Path
    int32: Path
    floor: Path


def build_all():
    OUT.mkdir(parents=True, exist_ok=True)
    fibonacci, portable = build_program()
    return Programs(fibonacci, portable, build_before_vectors(), *build_peers())


def build_program():
    """The program configured the default way, only the build type given, so
    that the benchmark measures what `cmake -B build` makes; and the same
    program with the portable kernel forced, a target of the test builds."""
    run("cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=ON")
    targets = run("cmake", "--build", BUILD, "--target", "help")
    if not re.search(rf"\b{PORTABLE_TARGET}\b", targets):
        raise BenchError(
            f"the build has no target {PORTABLE_TARGET} (the program with the portable "
            f"64-bit-word kernel forced), needed for the portable case; configure with "
            f"-DBUILD_TESTING=ON must define it")
    run("cmake", "--build", BUILD, "--parallel", "--target", "fibonacci", PORTABLE_TARGET)
    return BUILD / "fibonacci", BUILD / "tests" / PORTABLE_TARGET


def build_before_vectors():
    """The program as it stood before the vector kernels, or None where this
    checkout lacks that commit (a shallow clone, or no git)."""
    source, build = OUT / "before-vectors", OUT / "before-vectors-build"
    try:
        shutil.rmtree(source, ignore_errors=True)
        source.mkdir(parents=True)
        archive = subprocess.run(["git", "-C", ROOT, "archive", BEFORE_VECTORS],
                                 capture_output=True, check=True).stdout
        subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
        run("cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DFIBONACCI_BUILD_TESTS=OFF")
        run("cmake", "--build", build, "--parallel", "--target", "fibonacci")
    except (OSError, subprocess.CalledProcessError, BenchError) as error:
        log(f"the program before the vector kernels ({BEFORE_VECTORS}) is not built: {error}")
        return None
    return build / "fibonacci"


def build_peers():
    """GMP's and the 32-bit program linked the ordinary (dynamic) way; the
    floor linked statically, as the least any program can cost to start."""
    gmp, int32, floor = OUT / "fib_gmp", OUT / "fib_int32", OUT / "floor"
    run("cc", "-O2", "-o", gmp, PEERS / "fib_gmp.c", "-lgmp")
    run("c++", "-std=c++20", "-O2", "-o", int32, PEERS / "fib_int32.cpp")
    try:
        run("cc", "-O2", "-static", "-o", floor, PEERS / "floor.c")
    except BenchError as error:
        raise BenchError(f"the floor must link statically (Debian's libc6-dev has libc.a): "
                         f"{error}") from None
    return gmp, int32, floor


def linking(program):
    """How a program is linked, from its dynamic section: the libraries it
    needs, or that it needs none."""
    if not shutil.which("readelf"):
        return "unknown linking"
    dynamic = run("readelf", "-d", program)
    header = run("readelf", "-h", program)
    needed = re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic)
    kind = "position-independent" if re.search(r"Type:\s+DYN", header) else "fixed-address"
    if needed:
        return f"dynamically linked ({', '.join(needed)}), {kind}"
    return f"statically linked, {kind}"
