"""What the benchmark scripts of bench/ share: building, running and timing
the programs and drivers, and reading the drivers' result lines."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
PYTHON = "/usr/bin/python3"


def run(cmd, **kw):
    print("+", " ".join(cmd), flush=True)
    subprocess.run(cmd, check=True, **kw)


def ensure_tool(command, package):
    """The path of `command`, installing Debian's `package` with apt-get
    when it is missing (sudo when not root)."""
    found = shutil.which(command)
    if found:
        return found
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    run(sudo + ["apt-get", "update", "-q"], env=env)
    run(sudo + ["apt-get", "install", "-y", "-q", package], env=env)
    found = shutil.which(command)
    if not found:
        sys.exit(f"bench: {command} is still missing after apt-get")
    return found


def ensure_lua():
    return ensure_tool("lua5.4", "lua5.4")


def build_driver(build_dir, target):
    """Configures the build folder, builds the C++ driver `target` in it and
    answers the driver's path."""
    run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
    run(["cmake", "--build", build_dir, "--target", target])
    return os.path.join(build_dir, "bench", target)


def find_file(build_dir, name, who="bench"):
    """The executable `name` below the build folder; `who` names the script
    in the message when there is none."""
    for dirpath, _, files in os.walk(build_dir):
        if name in files:
            path = os.path.join(dirpath, name)
            if os.access(path, os.X_OK):
                return path
    sys.exit(f"{who}: {name} not found under {build_dir}")


def median_time(cmd, expected, runs, who="bench"):
    """The median seconds of `runs` runs of the whole process; stops the
    script when one fails or prints other than `expected` (None: anything)."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"{who}: {' '.join(cmd)} exited with {proc.returncode}\n{proc.stderr}")
        if expected is not None and proc.stdout.strip() != expected:
            sys.exit(f"{who}: {' '.join(cmd)} printed {proc.stdout.strip()!r}, expected {expected!r}")
        times.append(elapsed)
    return statistics.median(times)


def results(cmd):
    """A driver's result lines "task<TAB>seconds<TAB>checksum" as
    {task: (seconds, checksum)}."""
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        name, seconds, checksum = line.split("\t")
        table[name] = (float(seconds), checksum)
    return table


def results_in_scratch(commands, runs):
    """Runs each command with a scratch folder and the run count appended, in
    order (the first writes the inputs the others read), and answers their
    results."""
    with tempfile.TemporaryDirectory() as folder:
        return [results(cmd + [folder, str(runs)]) for cmd in commands]


def compare_with_python(tasks, ours, theirs, same=lambda name, a, b: a == b):
    """Prints the mrvm and CPython times of each task with their ratio, and
    where the checksums differ (by `same`); answers the script's exit code."""
    width = max(len(name) for name in tasks) + 2
    print()
    print(f"{'task':<{width}}{'mrvm s':>10}{'CPython s':>12}{'mrvm/CPython':>14}  what")
    failed = False
    for name, what in tasks.items():
        (mine, my_sum), (python, python_sum) = ours[name], theirs[name]
        print(f"{name:<{width}}{mine:>10.4f}{python:>12.4f}{mine / python:>14.2f}  {what}")
        if not same(name, my_sum, python_sum):
            print(f"  results differ: mrvm {my_sum}, CPython {python_sum}")
            failed = True
    return 1 if failed else 0


def time_parse_and_print(runs, parse, dump):
    """Times `runs` calls of parse() and then `runs` calls of dump(tree) on the
    last tree, freeing the previous tree and the printed text out of the time.
    Answers the two median times and the tree."""
    times = []
    tree = None
    for _ in range(runs):
        tree = None
        start = time.perf_counter()
        tree = parse()
        times.append(time.perf_counter() - start)
    parse_seconds = statistics.median(times)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        printed = dump(tree)
        times.append(time.perf_counter() - start)
        del printed
    return parse_seconds, statistics.median(times), tree


# The interpreter programs of bench/run and bench/profile -> the line each must print.
PROGRAMS = {
    "fib": "832040",
    "sum": "4999999950000000",
    "fields": "49999995000000",
    "methods": "12499997500000",
    "arrays": "999990000000",
    "exceptions": "1000000",
    "synchronized": "10000000",
    "sieve": "401400",
    "towers": "1638200",
    "permute": "866000",
    "queens": "2000",
    "bounce": "665500",
    "list": "600",
    "storage": "546100",
}

# Programs written apart from the ones above, the way a straightforward
# compiler emits code (locals in frame cells, objects with fields and methods,
# calls through methods, doubles as doubles) -> the line each must print.
# bench/run gives them a table of their own and adds them to the means over
# every interpreter program.
EXTENDED = {
    "nbody": "-169075164 -169079859",
    "powernorm": "1274223986",
    "binarytrees": "674478",
    "mandelbrot": "2691561",
    "fannkuch": "8629 30",
    # The larger programs of the Are We Fast Yet suite, in bench/awfy/.
    "awfy/richards": "185968 74376",
    "awfy/deltablue": "17581750",
    "awfy/json": "8100",
    "awfy/cd": "2130",
    "awfy/havlak": "1605 5213",
}


# The embed tool's target, by either of its names.
EMBED_TARGETS = ("mrvm-embed", "mrvm_embed")


def build(build_dir, targets=("tessar_bare",)):
    """Builds only what the benchmarks run: the bare programs, the assembler
    and the embed tool. Answers the embed tool's name."""
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DMRVM_WERROR=ON"])
    listed = subprocess.run(["cmake", "--build", build_dir, "--target", "help"], check=True,
                            stdout=subprocess.PIPE, text=True).stdout
    known = {line.split(":")[0].strip() for line in listed.splitlines()}
    embed = next((name for name in EMBED_TARGETS if name in known), None)
    if embed is None:
        sys.exit(f"bench: no embed tool target ({' or '.join(EMBED_TARGETS)}) in {build_dir}")
    missing = [target for target in targets if target not in known]
    if missing:
        sys.exit(f"bench: no {', '.join(missing)} in {build_dir} (a configuration without Quillon?)")
    run(["cmake", "--build", build_dir, "--target", *targets, "mrvm-asm", embed])
    return embed


def make_programs(build_dir, embed_name, names, profile="tessar", out=None):
    """Assembles each .masm for the profile's program and embeds it into a
    copy of that program, in `out` (<build>/bench by default). Answers {name:
    program} and, for Quillon, {name: why it was not assembled}."""
    asm = find_file(build_dir, "mrvm-asm")
    embed = find_file(build_dir, embed_name)
    bare = find_file(build_dir, "Quillon-bare" if profile == "quillon" else "Tessar-bare")
    out = out or os.path.join(build_dir, "bench")
    os.makedirs(out, exist_ok=True)
    suffix = "" if profile == "tessar" else "." + profile
    programs, refused = {}, {}
    for name in names:
        image = os.path.join(out, name + suffix + ".mrl")
        program = os.path.join(out, name + suffix)
        os.makedirs(os.path.dirname(program), exist_ok=True)  # bench/awfy/ programs
        cmd = [asm, "--profile", profile, os.path.join(BENCH, name + ".masm"), image]
        print("+", " ".join(cmd), flush=True)
        assembled = subprocess.run(cmd, stderr=subprocess.PIPE, text=True)
        if assembled.returncode != 0:
            if profile == "tessar":
                sys.exit(f"bench: {assembled.stderr.strip()}")
            refused[name] = assembled.stderr.strip().split(": ", 1)[-1]
            continue
        run([embed, bare, image, program])
        programs[name] = program
    return programs, refused
