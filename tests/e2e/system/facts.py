"""Driver of the machine-facts case: runs the program and compares each
answer with the system's own tools: uname -r, hostname, getconf
_NPROCESSORS_ONLN, lscpu's (core, socket) pairs, /proc/meminfo, and Python's
codec table for the encoding name. Memory figures move between two reads,
so sums are compared within a margin."""
import codecs
import os
import re
import subprocess
import sys

MARGIN = 256 * 1024 * 1024


def meminfo():
    values = {}
    with open("/proc/meminfo") as f:
        for line in f:
            name, _, rest = line.partition(":")
            values[name] = int(rest.split()[0]) * 1024
    return values


def packed_release():
    numbers = re.match(r"(\d+)(?:\.(\d+))?(?:\.(\d+))?", os.uname().release)
    major, minor, patch = (int(n) if n else 0 for n in numbers.groups())
    return major | minor << 8 | patch << 16


def main():
    program = sys.argv[1]
    done = subprocess.run([program], capture_output=True, timeout=50)
    facts = dict(line.split(" ", 1) for line in done.stdout.decode().splitlines())
    failures = []

    def expect(name, wanted):
        if facts.get(name) != str(wanted):
            failures.append(f"{name} {facts.get(name)!r}, expected {wanted!r}")

    expect("os", packed_release())
    expect("host", subprocess.run(["hostname"], capture_output=True, text=True).stdout.strip())
    expect("encoding", "CP65001")
    if codecs.lookup(facts.get("encoding", "")).name != "utf-8":
        failures.append("the encoding is not UTF-8's code page")
    expect("sys.cpu.threads", subprocess.run(["getconf", "_NPROCESSORS_ONLN"], capture_output=True,
                                             text=True).stdout.strip())
    pairs = subprocess.run(["lscpu", "-p=CORE,SOCKET"], capture_output=True, text=True).stdout
    cores = {line for line in pairs.splitlines() if line and not line.startswith("#")}
    expect("sys.cpu.cores", len(cores) or 1)
    usage = float(facts.get("sys.cpu.usage", "-1"))
    if not 0.0 <= usage <= 100.0:
        failures.append(f"usage {usage}")

    info = meminfo()
    total = int(facts.get("sys.memory.physical.total", "0"))
    expect("sys.memory.physical.total", info["MemTotal"])
    free = int(facts.get("sys.memory.physical.free", "0"))
    used = int(facts.get("sys.memory.used", "0"))
    if abs(free + used - total) > MARGIN:
        failures.append(f"free {free} + used {used} is not total {total}")
    virtual = int(facts.get("sys.memory.virtual.total", "0"))
    expect("sys.memory.virtual.total", info["MemTotal"] + info["SwapTotal"])
    vfree = int(facts.get("sys.memory.virtual.free", "0"))
    vused = int(facts.get("sys.memory.virtual.used", "0"))
    if abs(vfree + vused - virtual) > MARGIN:
        failures.append(f"virtual free {vfree} + used {vused} is not total {virtual}")
    if done.returncode != 0:
        failures.append(f"exit code {done.returncode}")
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("facts checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
