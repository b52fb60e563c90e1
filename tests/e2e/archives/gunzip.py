"""Driver of the gunzip case: concatenates gzip members written by gzip and
by python (with an empty member among them), runs the program over the
file and checks that it wrote what gzip -dc and python's gzip module read
from it, and nothing less."""
import gzip
import os
import subprocess
import sys
import tempfile


def sample(size, seed):
    lines = []
    while sum(map(len, lines)) < size:
        seed = (seed * 1103515245 + 12345) % 2**32
        lines.append(b"line %d of the sample text\n" % (seed % 1000))
    return b"".join(lines)[:size]


def main():
    program = sys.argv[1]
    first, second = sample(488894, 1), sample(300000, 2)
    with tempfile.TemporaryDirectory() as folder:
        packed = os.path.join(folder, "two.gz")
        unpacked = os.path.join(folder, "two")
        member = subprocess.run(["gzip", "-c"], input=first, capture_output=True, check=True, timeout=60).stdout
        with open(packed, "wb") as f:
            f.write(member + gzip.compress(b"") + gzip.compress(second))
        expected = subprocess.run(["gzip", "-dc", packed], capture_output=True, check=True, timeout=60).stdout
        if expected != first + second or gzip.decompress(open(packed, "rb").read()) != expected:
            print("FAIL: the peers disagree on the sample")
            return 1
        done = subprocess.run([program, packed, unpacked], capture_output=True, timeout=60)
        out = done.stdout.decode("utf-8", "replace")
        with open(unpacked, "rb") as f:
            written = f.read()
    wanted = f"{len(expected)} {len(expected)}\n"
    if done.returncode != 0 or out != wanted or written != expected:
        print(f"FAIL: exit {done.returncode}, output {out!r} (expected {wanted!r}), "
              f"{len(written)} bytes written, equal: {written == expected}")
        return 1
    print("members checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
