"""What the benchmark runs: the program built the default way, the same
program with the portable kernel forced, the program as it was before the
vector kernels, and the peers in bench/peers."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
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
    """bc, GMP, GNU time, gnuplot and hyperfine from Debian's packages, where missing."""
    wanted = [package for package, present in (
        ("bc", shutil.which("bc")),
        ("libgmp-dev", has_gmp_header()),
        ("time", Path("/usr/bin/time").exists()),
        ("gnuplot-nox", shutil.which("gnuplot")),
        ("hyperfine", shutil.which("hyperfine")),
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
    gmp: Path  # linked the ordinary (dynamic) way, as its users build it
    gmp_static: Path
    int32: Path
    floor: Path  # the static C floor
    iostream_floor: Path  # the floor for a program that talks through iostreams
    built: dict  # label -> the command that built it, for the report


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
    """GMP's program twice: linked the ordinary (dynamic) way, as its users
    build it, and -static, so that start-up compares programs rather than
    linking. The 32-bit program the ordinary way. The static C floor, the
    least any program that reads its input can cost to start; and the
    iostream floor, linked as the project links the program, the least a
    program with this interface (std::cin >> n, std::cout) can cost."""
    gmp, gmp_static, int32 = OUT / "fib_gmp", OUT / "fib_gmp_static", OUT / "fib_int32"
    floor, iostream_floor = OUT / "floor", OUT / "iostream_floor"
    commands = {
        "GMP": ["cc", "-O2", "-o", gmp, PEERS / "fib_gmp.c", "-lgmp"],
        "GMP static": ["cc", "-O2", "-static", "-o", gmp_static, PEERS / "fib_gmp.c", "-lgmp"],
        "32-bit": ["c++", "-std=c++20", "-O2", "-o", int32, PEERS / "fib_int32.cpp"],
        "floor": ["cc", "-O2", "-static", "-o", floor, PEERS / "floor.c"],
        # Compiled as CMake's Release build compiles the program, linked as
        # the project links it.
        "iostream floor": ["c++", "-std=c++20", "-O3", "-DNDEBUG", *project_link_options(),
                           "-o", iostream_floor, PEERS / "iostream_floor.cpp"],
    }
    needs = {"GMP static": "Debian's libgmp-dev has libgmp.a",
             "floor": "Debian's libc6-dev has libc.a"}
    for label, command in commands.items():
        try:
            run(*command)
        except BenchError as error:
            if label in needs:
                raise BenchError(f"the {label} program must link statically "
                                 f"({needs[label]}): {error}") from None
            raise
    built = {label: " ".join(str(a).replace(f"{ROOT}/", "") for a in command)
             for label, command in commands.items()}
    return gmp, gmp_static, int32, floor, iostream_floor, built


def links(source, *options):
    """Whether a small program links with these options, without a word from
    the compiler or the linker (a linker may ignore an option it lacks and
    only warn)."""
    with tempfile.TemporaryDirectory() as tmp:
        done = subprocess.run(["c++", "-x", "c++", "-", *options, "-o",
                               Path(tmp) / "probe"], input=source, capture_output=True,
                              text=True)
    return done.returncode == 0 and not done.stderr.strip()


def project_link_options():
    """The options cmake/static_link.cmake gives the program, found the same
    way: static-pie, else static; unused sections left out; and packed
    relative relocations for static-pie where glibc (2.36 and later) applies
    them. The compile options needed for static-pie (-fPIE) come first."""
    program = "#include <iostream>\nint main() { int n = 0; std::cin >> n; " \
              "std::cout << n << std::endl; }\n"
    for step in (["-fPIE", "-static-pie"], ["-static"], []):
        if links(program, *step):
            options = step
            break
    if links(program, *options, "-Wl,--gc-sections"):
        options = [*options, "-Wl,--gc-sections"]
    glibc_with_relr = "#include <features.h>\n#if !__GLIBC_PREREQ(2, 36)\n" \
                      "#error glibc before 2.36\n#endif\n" + program
    if "-static-pie" in options and \
            links(glibc_with_relr, *options, "-Wl,-z,pack-relative-relocs"):
        options = [*options, "-Wl,-z,pack-relative-relocs"]
    return options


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
